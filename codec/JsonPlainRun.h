#pragma once
// Skipping the bytes of a JSON string that need no attention, eight at a time:
// the readers and writers of long strings spend their time here.

#include <cstdint>
#include <cstring>

namespace JsonPlainRun {

// The first byte in [p, end) that is a control byte (below 0x20), a quote, a
// backslash, or (with slashToo) a slash, or a byte at most seven before it; end
// when there is none. Callers finish with their own byte loop from there.
inline const char* SkipPlain(const char* p, const char* end, bool slashToo) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  // Nonzero exactly when some byte of the word is zero (or below n, for n <= 0x80).
  auto anyBelow = [](uint64_t word, uint64_t n) { return (word - kOnes * n) & ~word & kHighs; };
  while (end - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    // Flipping bit 1 keeps the control bytes below 0x20 and moves the quote
    // (0x22) to 0x20: one test finds both.
    uint64_t found = anyBelow(word ^ (kOnes * 0x02), 0x21) | anyBelow(word ^ (kOnes * '\\'), 1);
    if (slashToo) found |= anyBelow(word ^ (kOnes * '/'), 1);
    if (found != 0) return p;
    p += 8;
  }
  return p;
}

}  // namespace JsonPlainRun
