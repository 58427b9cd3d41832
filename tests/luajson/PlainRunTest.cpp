// The plain-run scan against a byte loop: over random buffers of every length
// around the block and word sizes and past the length where the wide scan
// starts, with the bytes it must stop at (and their neighbours) anywhere, it
// stops at the first such byte or at most seven bytes before it, and at the
// end when there is none. The wide scan alone stops at the 64-byte block that
// holds the first such byte, or where fewer than 64 bytes are left.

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
    std::string text(rng() % (round % 2 == 0 ? 80 : 3 * JsonPlainRun::kWideRun), 'q');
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

#ifdef TAMO_JSON_PLAIN_RUN_WIDE
TEST(PlainRunTest, WideScanStopsAtTheBlockOfTheFirstByteThatNeedsAttention) {
  if (!JsonPlainRun::kWideAvailable) GTEST_SKIP() << "this processor has no AVX2";
  std::mt19937 rng(1729u);
  for (int round = 0; round < 20000; ++round) {
    std::string text(rng() % 600, 'q');
    const int specials = static_cast<int>(rng() % 3);
    for (int k = 0; k < specials && !text.empty(); ++k) {
      text[rng() % text.size()] = static_cast<char>(rng() % 256);
    }
    const size_t start = text.empty() ? 0 : rng() % (text.size() + 1);
    for (const bool slashToo : {false, true}) {
      const char* const begin = text.data() + start;
      const char* const end = text.data() + text.size();
      const char* expected = begin;
      while (end - expected >= 64) {
        bool plain = true;
        for (int i = 0; i < 64; ++i) plain = plain && !NeedsAttention(static_cast<unsigned char>(expected[i]), slashToo);
        if (!plain) break;
        expected += 64;
      }
      ASSERT_EQ(JsonPlainRun::SkipWide(begin, end, slashToo) - begin, expected - begin)
          << ::testing::PrintToString(text) << " from " << start << ", slash " << slashToo;
    }
  }
}
#endif

}  // namespace
