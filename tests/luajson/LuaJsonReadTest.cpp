// JSON text -> Lua value: the direct path gives exactly what the path through
// json-c and Value gives, over the fuzz corpus, chosen texts (json-c's
// extensions among them), the texts json-c writes for random values, and
// random mutations of all of these.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "LuaStackCompare.h"
#include "codec/LuaJson.h"
#include "codec/LuaJsonDirect.h"
#include "tests/support/LuaStateTest.h"

namespace {

using namespace std::string_literals;

class LuaJsonReadTest : public LuaStateTest {
 protected:
  // Compares both paths on one text; true when the direct path took it.
  bool Compare(const std::string& source) {
    SCOPED_TRACE(::testing::PrintToString(source.substr(0, 200)));
    // In a block of its own size, with no NUL after it, so that the sanitizer
    // build sees any read past its end.
    const std::vector<char> text(source.begin(), source.end());
    const int top = lua_gettop(L);
    EXPECT_TRUE(LuaJson::TryPushThroughValue(L, text.data(), text.size()));
    EXPECT_TRUE(LuaJson::TryPush(L, text.data(), text.size()));
    EXPECT_EQ(lua_gettop(L), top + 2);
    EXPECT_TRUE(SameLuaValue(L, -2, -1)) << "through Value: " << ShowLuaValue(L, -2)
                                         << "\ndirect:        " << ShowLuaValue(L, -1);
    const LuaJson::DirectPush direct = LuaJson::PushDirect(L, text.data(), text.size());
    EXPECT_NE(direct, LuaJson::DirectPush::Failed);
    if (direct == LuaJson::DirectPush::Pushed) {
      EXPECT_TRUE(SameLuaValue(L, -3, -1)) << "direct: " << ShowLuaValue(L, -1);
    }
    lua_settop(L, top);
    return direct == LuaJson::DirectPush::Pushed;
  }

  std::string WriteRandom(std::mt19937& rng) {
    PushRandomValue(L, rng, 0, false);
    std::string text;
    LuaConversionError error;
    LuaJson::TryWriteThroughValue(L, -1, text, error);
    lua_settop(L, 0);
    return text;
  }
};

std::string Nested(int levels, const std::string& inner) {
  return std::string(static_cast<size_t>(levels), '[') + inner + std::string(static_cast<size_t>(levels), ']');
}

TEST_F(LuaJsonReadTest, ChosenTextsReadAsThroughValue) {
  struct Case {
    std::string text;
    bool direct;
  };
  const Case cases[] = {
      {"", false},
      {"   ", false},
      {"null", true},
      {"true", true},
      {" false\n", true},
      {"0", true},
      {"-0", true},
      {"-0.0", true},
      {"2147483647", true},
      {"2147483648", true},
      {"-2147483649", true},
      {"1700000000000", true},
      {"999999999999999999", true},
      {"9223372036854775807", false},
      {"18446744073709551615", false},
      {"99999999999999999999999", false},
      {"1.5", true},
      {"1e400", true},
      {"-1E-400", true},
      {"0.10000000000000001", true},
      {"2.2250738585072011e-308", true},
      {"\"plain\"", true},
      {"\"esc \\\" \\\\ \\/ \\b \\f \\n \\r \\t\"", true},
      {"\"\xc3\xa9 \x80 \xff\"", true},
      {"\"\\u0001 \\u001f \\u001F \\u0041 \\u007f \\u007F\"", true},
      {"[\"\\u0020\", \"x\\u00\"]", false},
      {"\"\\u0080\"", false},
      {"\"\\u00g1\"", false},
      {"\"\\u0a01\"", false},
      {"\"\\u00e9\"", false},
      {"\"a\\u0000b\"", false},
      {"\"\\ud83d\\ude00\"", false},
      {"\"\\ud800\"", false},
      {"\"raw\ttab\"", false},
      {"\"unterminated", false},
      {"{}", true},
      {"[]", true},
      {"[{}, [], null]", true},
      {"[null]", true},
      {"{\"a\": null}", true},
      {"{\"a\": 1, \"a\": {}}", true},
      {"{\"a\": {}, \"a\": 2}", true},
      {"{\"\": 1, \"0\": \"zero\", \"1\": [1, 2]}", true},
      {"{ \"k\" : [ 1 , 2 ] , \"j\" :\t{\r\n\"x\" : true } }", true},
      {"[1, 2, 3, [4, 5, [6]], {\"0\": \"zero\", \"a\": \"b\"}]", true},
      // json-c's own readings:
      {"[1,]", false},
      {"{\"a\":1,}", false},
      {"[01]", false},
      {"[1.]", false},
      {"[.5]", false},
      {"[+1]", false},
      {"[NaN, Infinity, -Infinity, nan, -infinity]", false},
      {"[TRUE, False, NULL]", false},
      {"['single']", false},
      {"{a: 1}", false},
      {"[1 /* comment */, 2] // more", false},
      {"\xef\xbb\xbf[1]", false},
      {"[1]x", false},
      {"[1] [2]", false},
      {"1 2", false},
      {"[1\x0b]", false},
      {"[1e5x]", false},
      {"[1e+]", false},
      {"[-]", false},
      {"{\"a\" 1}", false},
      {"[1, 2", false},
      {"[", false},
      {"[1,", false},
      {"{\"a\":", false},
      {"-", false},
      // The text ends at its first NUL byte:
      {"[1]\0[2,3]"s, true},
      {"[1] \0 x"s, true},
      {"7\0"s, true},
      {"\"s\"\0\""s, true},
      {"\0[1]"s, false},
      {"[1\0]"s, false},
      {"{\"a\":\0}"s, false},
      {"tr\0ue"s, false},
      {"[\"a\0b\"]"s, false},
      {"[\"a\\n\0b\"]"s, false},
      // Doubles computed exactly, and those left to json-c's reader:
      {"[1.25, -0.5, 0.1, 2.5e-3, 1E+2, 1e22, 1e-22, 0.0e5, -0.0e-5]", true},
      {"[123456789012345.6, 9007199254740991.0, 0.000000000000000000001234]", true},
      {"[9007199254740993.0, 1e23, 1e-23, 12345678901234567890.5, 1.00000000000000000001]", true},
      {"[1.7976931348623157e308, 4.9e-324, 2.2250738585072014e-308, 1e99999999999]", true},
      {Nested(127, "1"), true},
      {Nested(128, "1"), true},
      {Nested(129, "1"), false},
      {Nested(512, "1"), false},
      {Nested(513, "1"), false},
      {Nested(514, "1"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Compare(c.text), c.direct) << ::testing::PrintToString(c.text.substr(0, 60));
  }
}

// Containers larger than what the reader gathers before it makes their table,
// with repeated keys on both sides of that point.
TEST_F(LuaJsonReadTest, LargeContainersReadAsThroughValue) {
  std::string array = "[";
  std::string object = "{";
  for (int i = 0; i < 700; ++i) {
    const std::string sep = i > 0 ? ", " : "";
    array += sep + (i % 7 == 0 ? "null" : i % 5 == 0 ? "{}" : std::to_string(i * 3));
    object += sep + "\"k" + std::to_string(i % 300) + "\": " + (i % 11 == 0 ? "[]" : std::to_string(i));
  }
  array += "]";
  object += "}";
  EXPECT_TRUE(Compare(array));
  EXPECT_TRUE(Compare(object));
  EXPECT_TRUE(Compare("[" + object + ", " + array + ", {\"a\": " + array + "}]"));
}

TEST_F(LuaJsonReadTest, CorpusReadsAsThroughValue) {
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(TAMO_CODEC_CORPUS)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Compare(text);
    ++seeds;
  }
  EXPECT_GE(seeds, 7);
}

TEST_F(LuaJsonReadTest, WrittenAndMutatedTextsReadAsThroughValue) {
  std::mt19937 rng(424242u);
  std::vector<std::string> texts;
  for (int i = 0; i < 1500; ++i) texts.push_back(WriteRandom(rng));
  for (const auto& entry : std::filesystem::directory_iterator(TAMO_CODEC_CORPUS)) {
    std::ifstream in(entry.path(), std::ios::binary);
    texts.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  int covered = 0;
  for (const std::string& text : texts) {
    if (Compare(text)) ++covered;
    if (HasFailure()) return;
  }
  // Written texts are standard JSON: nearly all take the direct path.
  EXPECT_GT(covered, static_cast<int>(texts.size()) * 3 / 4);

  static const char kBytes[] = "{}[],:\" \t\n\\/0123456789-+.eEtrufalsn\x01\x80\xc3u";
  for (int round = 0; round < 6000; ++round) {
    std::string text = texts[rng() % texts.size()];
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      const size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
      const char byte = kBytes[rng() % (sizeof kBytes - 1)];
      switch (rng() % 5) {
        case 0:
          text.insert(at, 1, byte);
          break;
        case 1:
          if (at < text.size()) text[at] = byte;
          break;
        case 2:
          if (at < text.size()) text.erase(at, 1);
          break;
        case 3:
          text.resize(at);
          break;
        default: {
          const size_t from = text.empty() ? 0 : rng() % text.size();
          text.insert(at, text.substr(from, rng() % 8));
          break;
        }
      }
    }
    Compare(text);
    if (HasFailure()) return;
  }
}

// Decimal texts of every shape: up to 22 digits, the point anywhere, with and
// without an exponent; the digits and exponents near the limits of exact
// computation (2^53, 10^22) most of all.
TEST_F(LuaJsonReadTest, RandomNumbersReadAsThroughValue) {
  std::mt19937 rng(918273u);
  int direct = 0;
  const int rounds = 20000;
  for (int round = 0; round < rounds; ++round) {
    std::string digits;
    const int count = 1 + static_cast<int>(rng() % 22);
    for (int d = 0; d < count; ++d) digits += static_cast<char>('0' + rng() % 10);
    if (round % 3 == 0) digits = std::to_string((uint64_t{1} << 53) - 2 + rng() % 5);
    std::string text = rng() % 2 ? "-" : "";
    const size_t point = rng() % (digits.size() + 1);
    std::string integer = digits.substr(0, point);
    integer.erase(0, std::min(integer.find_first_not_of('0'), integer.size() - (integer.empty() ? 0 : 1)));
    text += integer.empty() ? "0" : integer;
    if (point < digits.size() || rng() % 4 == 0) text += "." + (point < digits.size() ? digits.substr(point) : "0");
    if (rng() % 2) {
      text += rng() % 2 ? "e" : "E";
      const int sign = static_cast<int>(rng() % 3);
      if (sign > 0) text += sign == 1 ? "+" : "-";
      text += std::to_string(rng() % 2 ? rng() % 30 : rng() % 400);
    }
    if (Compare(text)) ++direct;
    Compare("[" + text + ", " + text + "]");
    if (HasFailure()) return;
  }
  EXPECT_GT(direct, rounds * 3 / 4);
}

// Strings long enough for the block and word scans (and the wide scan, in
// every other round), with quotes, escapes and raw control bytes (which json-c
// reads its own way) at every offset in a word.
TEST_F(LuaJsonReadTest, LongStringsWithEscapesAnywhereReadAsThroughValue) {
  static const std::string kPieces[] = {"\\\"", "\\\\", "\\/", "\\n", "\\t", "\\u0041", "\\u001f", "\\u00",
                                        "\\u0000", "\\u00E9", "/", "\x1f", "\x01", "\x20", "\x7f", "\xc3\xa9",
                                        "!", "#", "]", "\x21", "[", "]"};
  std::mt19937 rng(5099u);
  int direct = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string content(rng() % (round % 2 == 0 ? 70 : 700), 'q');
    const int specials = static_cast<int>(rng() % 4);
    for (int k = 0; k < specials && !content.empty(); ++k) {
      content.insert(rng() % content.size(), kPieces[rng() % (sizeof kPieces / sizeof kPieces[0])]);
    }
    if (Compare("\"" + content + "\"")) ++direct;
    Compare("[\"" + content + "\",\"" + content + "\"]");
    Compare("\"" + content);  // unterminated
  }
  EXPECT_GT(direct, 1000);  // most strings take the direct path
}

// Long strings, escapes near the sizes of the reader's scratch area (a long
// plain start, a string that outgrows the first area, several strings in one
// text), with invalid UTF-8 and raw NUL bytes among their bytes.
TEST_F(LuaJsonReadTest, LongStringsWithEscapesReadAsThroughValue) {
  static const std::string kPieces[] = {"\\\"", "\\\\", "\\/", "\\b", "\\f", "\\n", "\\r", "\\t",
                                        "\\u0041", "\\u0001", "\\u007F", "\\u0080", "\xff", "\x80", "\xc3",
                                        "\xed\xa0\x80", "\0"s, "/"};
  static const size_t kLengths[] = {2040, 2047, 2048, 4095, 4096, 4097, 4160, 9000, 70000};
  std::mt19937 rng(64021u);
  int direct = 0;
  for (int round = 0; round < 400; ++round) {
    std::string content(kLengths[rng() % (sizeof kLengths / sizeof kLengths[0])], 'q');
    const int specials = static_cast<int>(rng() % 6);
    for (int k = 0; k < specials; ++k) {
      size_t at = rng() % content.size();
      if (rng() % 2) at = std::min(content.size(), kLengths[rng() % 5] + rng() % 3 - 1);
      content.insert(at, kPieces[rng() % (sizeof kPieces / sizeof kPieces[0])]);
    }
    if (Compare("\"" + content + "\"")) ++direct;
    Compare("[\"a\\n\", \"" + content + "\", \"" + content.substr(0, content.size() / 3) + "\\t\"]");
    if (HasFailure()) return;
  }
  EXPECT_GT(direct, 100);
}

}  // namespace
