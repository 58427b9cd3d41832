// The plain-run scan against a byte loop: over random buffers of every length
// around the block and word sizes, with the bytes it must stop at (and their
// neighbours) anywhere, it stops at the first such byte or at most seven bytes
// before it, and at the end when there is none.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "codec/JsonPlainRun.h"

namespace {

bool NeedsAttention(unsigned char c, bool slashToo) {
  return c < 0x20 || c == '"' || c == '\\' || (slashToo && c == '/');
}

TEST(PlainRunTest, StopsAtTheFirstByteThatNeedsAttentionOrJustBefore) {
  static const char kBytes[] = {'"',    '\\',   '/',    '\0',   '\x01', '\x1f', '\x20', '\x21', '\x23',
                                '\x2e', '\x30', '\x5b', '\x5d', '\x7f', '\x80', '\xa2', '\xdc', '\xff'};
  std::mt19937 rng(60221u);
  for (int round = 0; round < 20000; ++round) {
    std::string text(rng() % 80, 'q');
    const int specials = static_cast<int>(rng() % 3);
    for (int k = 0; k < specials && !text.empty(); ++k) text[rng() % text.size()] = kBytes[rng() % sizeof kBytes];
    const size_t start = text.empty() ? 0 : rng() % (text.size() + 1);
    for (const bool slashToo : {false, true}) {
      const char* const begin = text.data() + start;
      const char* const end = text.data() + text.size();
      const char* first = begin;
      while (first < end && !NeedsAttention(static_cast<unsigned char>(*first), slashToo)) ++first;
      const char* const stop = JsonPlainRun::SkipPlain(begin, end, slashToo);
      ASSERT_LE(stop, first) << ::testing::PrintToString(text) << " from " << start << ", slash " << slashToo;
      ASSERT_GE(stop, begin) << ::testing::PrintToString(text);
      ASSERT_LE(first - stop, 7) << ::testing::PrintToString(text) << " from " << start;
    }
  }
}

}  // namespace
