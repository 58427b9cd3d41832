#pragma once
// Skipping the bytes of a JSON string that need no attention, sixteen at a
// time: the readers and writers of long strings spend their time here.
//
// The blocks are GCC/Clang vector types, taken where the target has a vector
// unit (SSE2, NEON) that they map onto; elsewhere (the 32-bit Windows build,
// which assumes no SSE2) and for the last few bytes, eight-byte words. A long
// run on an x86-64 processor with AVX2 (64-bit Linux builds) is skipped 64
// bytes at a time first (JsonPlainRun.cpp), at about 2.5 times the speed.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace JsonPlainRun {

#if defined(__x86_64__) && !defined(_WIN32) && (defined(__GNUC__) || defined(__clang__))
#define TAMO_JSON_PLAIN_RUN_WIDE 1
// Whether this processor runs SkipWide.
extern const bool kWideAvailable;
// Skips whole 64-byte blocks that need no attention from p on, as long as 64
// bytes are left; the block where it stops is the first one with such a byte.
// Only where kWideAvailable.
const char* SkipWide(const char* p, const char* end, bool slashToo);
#endif

// Runs shorter than this are not worth the wide scan's call.
constexpr ptrdiff_t kWideRun = 256;

typedef unsigned char Block __attribute__((vector_size(16)));

// The index of the first nonzero byte of a nonzero word read from memory.
inline unsigned FirstSetByte(uint64_t word) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return static_cast<unsigned>(__builtin_clzll(word)) / 8;
#else
  return static_cast<unsigned>(__builtin_ctzll(word)) / 8;
#endif
}

// The first byte in [p, end) that is a control byte (below 0x20), a quote, a
// backslash, or (with slashToo) a slash, or a byte at most seven before it; end
// when there is none. Callers finish with their own byte loop from there.
inline const char* SkipPlain(const char* p, const char* end, bool slashToo) {
#ifdef TAMO_JSON_PLAIN_RUN_WIDE
  if (end - p >= kWideRun && kWideAvailable) p = SkipWide(p, end, slashToo);
#endif
#if defined(__SSE2__) || defined(__ARM_NEON)
  while (end - p >= 16) {
    Block block;
    std::memcpy(&block, p, sizeof block);
    // Each lane is all ones where its byte needs attention, zero elsewhere.
    Block found = (block < 0x20) | (block == '"') | (block == '\\');
    if (slashToo) found |= block == '/';
    uint64_t halves[2];
    std::memcpy(halves, &found, sizeof halves);
    if ((halves[0] | halves[1]) != 0) {
      return halves[0] != 0 ? p + FirstSetByte(halves[0]) : p + 8 + FirstSetByte(halves[1]);
    }
    p += 16;
  }
#endif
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
