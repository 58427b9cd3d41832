// Lua value -> JSON text: the direct path writes exactly the bytes json-c
// writes for the Value the conversion makes, and leaves every refusal (with
// its exact error) to the conversion.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "LuaStackCompare.h"
#include "codec/LuaJson.h"
#include "codec/LuaJsonDirect.h"
#include "tests/support/LuaStateTest.h"

namespace {

class LuaJsonWriteTest : public LuaStateTest {
 protected:
  void Push(const std::string& code) {
    ASSERT_EQ(luaL_loadstring(L, code.c_str()), LUA_OK) << lua_tostring(L, -1);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK) << lua_tostring(L, -1);
  }

  // Compares both paths on the value on top; true when the direct path took it.
  bool CompareOnTop(const std::string& label) {
    SCOPED_TRACE(label);
    const int top = lua_gettop(L);
    std::string expected;
    LuaConversionError expectedError;
    const bool expectedOk = LuaJson::TryWriteThroughValue(L, top, expected, expectedError);
    EXPECT_EQ(lua_gettop(L), top);

    std::string direct;
    const bool covered = LuaJson::WriteDirect(L, top, direct);
    lua_settop(L, top);
    if (covered) {
      EXPECT_TRUE(expectedOk);
      EXPECT_EQ(direct, expected);
    }

    std::string text = "left over";
    LuaConversionError error;
    const bool ok = LuaJson::TryWrite(L, -1, text, error);  // a relative position
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_EQ(ok, expectedOk);
    EXPECT_EQ(text, expected);
    EXPECT_EQ(error.kind, expectedError.kind);
    EXPECT_EQ(error.position, expectedError.position);
    EXPECT_EQ(error.index, expectedError.index);
    EXPECT_STREQ(error.typeName != nullptr ? error.typeName : "", expectedError.typeName != nullptr ? expectedError.typeName : "");

    // Appended after a prefix: the same text, the prefix kept; on a refusal
    // the prefix alone, with the same error.
    const std::string prefix("name\0", 5);
    std::string appended = prefix;
    LuaConversionError appendError;
    EXPECT_EQ(LuaJson::TryAppend(L, top, appended, appendError), expectedOk);
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_EQ(appended, prefix + expected);
    EXPECT_EQ(appendError.kind, expectedError.kind);
    EXPECT_EQ(appendError.position, expectedError.position);
    return covered;
  }
};

TEST_F(LuaJsonWriteTest, ChosenValuesWriteAsThroughValue) {
  struct Case {
    const char* lua;
    bool direct;  // whether the direct path covers it
    const char* text;  // the text both paths give ("" for none)
  };
  const Case cases[] = {
      {"return nil", true, ""},
      {"return 0/0", true, ""},
      {"return math.huge", true, ""},
      {"return true", true, "true"},
      {"return 2147483647", true, "2147483647"},
      {"return -2147483649", true, "-2147483649.0"},
      {"return math.mininteger", true, "-9.2233720368547758e+18"},
      {"return 1e21", true, "1e+21"},
      {"return -0.0", true, "0"},
      {"return 2.0000004", true, "2"},
      {"return 2.9999999", true, "2.9999999000000002"},
      {"return 5e-324", true, "0"},
      {"return -1e-05", true, "-1.0000000000000001e-05"},
      {"return 'a/b\\\"\\\\\\b\\f\\n\\r\\t\\1\\31\\127\\128'", true,
       "\"a\\/b\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\x80\""},
      {"return 'cut\\0here'", true, "\"cut\""},
      {"return {}", true, "{ }"},
      {"return {1, nil, 3}", true, "[ 1, null, 3 ]"},
      {"return {[3] = 0/0}", true, "[ null, null, null ]"},
      {"return {b = 1, a = {}, [''] = 'e', ['\\195\\169'] = 2, B = 3}", true,
       "{ \"\": \"e\", \"B\": 3, \"a\": { }, \"b\": 1, \"\xc3\xa9\": 2 }"},
      {"return {'x', y = 'z'}", true, "{ \"y\": \"z\", \"0\": \"x\" }"},
      {"return {[0] = 1, [-1] = 2, [1.5] = 3}", true, "{ }"},
      {"return setmetatable({}, {__index = function() return 1 end, __len = function() return 9 end})", true, "{ }"},
      {"return {[1024] = true}", true, nullptr},
      // More member keys on the path than the writer keeps in place.
      {"local t = {} for i = 1, 150 do t['k' .. i] = {a = i, ['b' .. i] = {c = i, d = {e = 0.5}}} end return t",
       true, nullptr},
      {"local t = {} for i = 1, 3000 do t[i] = i * 0.25 end return t", true, nullptr},
      // Left to the path through Value:
      {"return {'x', ['0'] = 'member'}", false, "{ \"0\": \"x\" }"},  // json-c keeps the element
      {"return {['a\\0b'] = 1, ['a\\0c'] = 1}", false, "{ \"a\": 1 }"},
      {"return {a = 1, b = {c = 2, ['d\\0'] = 3}}", false, "{ \"a\": 1, \"b\": { \"c\": 2, \"d\": 3 } }"},
      {"return {[1025] = true}", false, ""},
      {"return {[1 << 31] = true}", false, ""},
      {"return {[true] = 1}", false, ""},
      {"return {f = print}", false, ""},
      {"return print", false, ""},
      {"local t = {} t[1] = t return t", false, ""},
      {"local t = {} local r = t for i = 1, 200 do t.t = {} t = t.t end return r", false, nullptr},
  };
  for (const Case& c : cases) {
    Push(c.lua);
    EXPECT_EQ(CompareOnTop(c.lua), c.direct) << c.lua;
    if (c.text != nullptr) {
      std::string text;
      LuaConversionError error;
      LuaJson::TryWrite(L, -1, text, error);
      EXPECT_EQ(text, c.text) << c.lua;
    }
    lua_settop(L, 0);
  }
}

TEST_F(LuaJsonWriteTest, RandomValuesWriteAsThroughValue) {
  for (const bool refused : {false, true}) {
    std::mt19937 rng(refused ? 20261224u : 1234567u);
    const int rounds = 4000;
    int covered = 0;
    for (int i = 0; i < rounds; ++i) {
      PushRandomValue(L, rng, 0, refused);
      if (CompareOnTop("value " + std::to_string(i) + ": " + ShowLuaValue(L, -1))) ++covered;
      lua_settop(L, 0);
      if (HasFailure()) return;
    }
    // Most values take the direct path, so the comparison above is a test of it.
    EXPECT_GT(covered, rounds * 3 / 4) << (refused ? "with refused values" : "plain values");
  }
}

// Doubles with few binary fraction digits (written from their exact decimal
// digits) and their neighbours, at the edges of that: 1e-4, 1e17, 17 digits,
// 24 fraction bits; and doubles of every magnitude.
TEST_F(LuaJsonWriteTest, DoublesWriteAsThroughValue) {
  std::mt19937_64 rng(20261224u);
  std::vector<double> doubles = {1e-4, 0.0001220703125, 0.000244140625, 9.99999999999999e16, 1e17, 1e17 - 16,
                                 12345678901234567.0, 1234567890123456.5, 0.1, 0.5, 2.5, 126.25, -0.75,
                                 5.9604644775390625e-08, 4194303.9999997616, 99999999999999.984, 1e16 + 2,
                                 std::nextafter(1e-4, 0.0), std::nextafter(1e-4, 1.0)};
  for (int i = 0; i < 20000; ++i) {
    const double m = static_cast<double>(rng() >> (rng() % 64));
    const int bits = static_cast<int>(rng() % 30);
    const double d = std::ldexp(m, -bits) * (rng() % 2 ? 1 : -1);
    doubles.push_back(d);
    doubles.push_back(std::nextafter(d, 0.0));
    uint64_t pattern = rng();
    double any = 0;
    std::memcpy(&any, &pattern, sizeof any);
    doubles.push_back(any);
  }
  for (const double d : doubles) {
    lua_pushnumber(L, d);
    char label[40];
    std::snprintf(label, sizeof label, "%.17g", d);
    EXPECT_TRUE(CompareOnTop(label));
    lua_settop(L, 0);
    if (HasFailure()) return;
  }
}

// Strings long enough for the block and word scans (and the wide scan, in
// every other round), with the bytes json-c escapes (and their neighbours) at
// every offset within a word and at either end.
TEST_F(LuaJsonWriteTest, LongStringsWithEscapesAnywhereWriteAsThroughValue) {
  static const char kBytes[] = {'a', 'z', ' ', '"', '\\', '/', '\0', '\x01', '\x1f', '\x20', '\x7f', '\x80',
                                '\xff', '\n', '.', '0', '!', '#', '[', '\x21', '\x22' - 1, '\\' + 1, '/' - 1};
  std::mt19937 rng(7031u);
  for (int round = 0; round < 3000; ++round) {
    std::string s(rng() % (round % 2 == 0 ? 70 : 700), 'q');
    const int specials = static_cast<int>(rng() % 4);
    for (int k = 0; k < specials && !s.empty(); ++k) s[rng() % s.size()] = kBytes[rng() % sizeof kBytes];
    lua_pushlstring(L, s.data(), s.size());
    EXPECT_TRUE(CompareOnTop(::testing::PrintToString(s)));
    lua_settop(L, 0);
  }
}

// Strings around the lengths where the writer stages, flushes and makes room
// in the output, alone and in tables, with escapes, NUL bytes (the cut) and
// invalid UTF-8 near those lengths.
TEST_F(LuaJsonWriteTest, LongStringsWriteAsThroughValue) {
  static const char kBytes[] = {'"', '\\', '/', '\0', '\x01', '\n', '\x1f', '\x7f', '\x80', '\xff', '\xc3'};
  static const size_t kLengths[] = {255, 256, 511, 512, 513, 1023, 1024, 1025, 2048, 5000, 70000};
  std::mt19937 rng(31337u);
  for (int round = 0; round < 600; ++round) {
    std::string s(kLengths[rng() % (sizeof kLengths / sizeof kLengths[0])], 'q');
    const int specials = static_cast<int>(rng() % 5);
    for (int k = 0; k < specials; ++k) {
      size_t at = rng() % s.size();
      if (rng() % 2) at = std::min(s.size() - 1, kLengths[rng() % 8] + rng() % 3 - 1);
      s[at] = kBytes[rng() % sizeof kBytes];
    }
    lua_pushlstring(L, s.data(), s.size());
    EXPECT_TRUE(CompareOnTop("string of " + std::to_string(s.size())));
    lua_settop(L, 0);
    // Among members and elements, after enough text to fill the staging area.
    lua_createtable(L, 3, 2);
    lua_pushlstring(L, s.data(), s.size() / 2);
    lua_setfield(L, -2, "half");
    lua_pushlstring(L, s.data(), s.size());
    lua_setfield(L, -2, std::string(rng() % 1500, 'k').c_str());
    for (int i = 1; i <= 3; ++i) {
      lua_pushlstring(L, s.data() + s.size() / 4, s.size() / 4 + static_cast<size_t>(i));
      lua_rawseti(L, -2, i);
    }
    EXPECT_TRUE(CompareOnTop("table with strings of " + std::to_string(s.size())));
    lua_settop(L, 0);
    if (HasFailure()) return;
  }
}

}  // namespace
