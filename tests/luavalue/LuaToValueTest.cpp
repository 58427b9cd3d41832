// Lua values to Value: the mapping, the skipped keys, and every failure.
#include "ConverterFixture.h"
#include "ValueDescription.h"
#include "value/LuaValueConverter.h"

namespace {

using LuaToValueTest = ConverterFixture;

// Builds a chain of `levels` nested tables: { t = { t = ... { } } }.
std::string Nested(int levels) {
  // The loop starts at 2 because root is already level 1: Nested(3) adds two inner tables. The
  // text begins with "local", so PushExpression runs it as a chunk without adding a return.
  return "local root = {} local t = root for i = 2, " + std::to_string(levels) +
         " do t.t = {} t = t.t end return root";
}

TEST_F(LuaToValueTest, ConvertsEveryPlainValue) {
  struct Case {
    const char* lua;
    const char* value;
  };
  // Holes below the highest index become null, while keys such as 0, -5 and 1.5 are dropped. Lua
  // itself stores key 2.0 as integer 2, but the string '1' stays a member. The metatable row
  // checks that the traversal is raw: calling its __pairs would raise an error.
  const Case cases[] = {
      {"nil", "null"},
      {"true", "true"},
      {"false", "false"},
      {"42", "i:42"},
      {"2147483647", "i:2147483647"},
      {"-2147483648", "i:-2147483648"},
      // Wider integers are Numbers of the same value (exact up to 2^53).
      {"1 << 31", "n:2147483648"},
      {"-2147483649", "n:-2147483649"},
      {"(1 << 32) + 5", "n:4294967301"},
      {"1735000000000", "n:1735000000000"},
      {"(1 << 53) - 1", "n:9007199254740991"},
      {"math.maxinteger", "n:9.2233720368547758e+18"},
      {"math.mininteger", "n:-9.2233720368547758e+18"},
      {"-1", "i:-1"},
      {"3.0", "n:3"},
      {"-0.5", "n:-0.5"},
      {"'text'", "\"text\""},
      {"'a\\0b'", "\"a\""},
      {"{}", "[]"},
      {"{10, 20, 30}", "[i:10,i:20,i:30]"},
      {"{[3] = 'x'}", "[null,null,\"x\"]"},
      {"{[0] = 1, [-5] = 2, [1.5] = 3}", "[]"},
      {"{[2.0] = 'two'}", "[null,\"two\"]"},
      {"{[math.mininteger] = 1, [-(1 << 40)] = 2}", "[]"},
      {"{a = 1, [1] = true}", "[true|a=i:1]"},
      {"{['1'] = 's'}", "[|1=\"s\"]"},
      {"{['a\\0b'] = 1, [''] = 2}", "[|=i:2,a=i:1]"},
      {"{list = {1, {2}}, n = {}}", "[|list=[i:1,[i:2]],n=[]]"},
      {"setmetatable({1}, {__index = function() return 9 end, __pairs = error})", "[i:1]"},
      {"local s = {7} return {x = s, y = s, s}", "[[i:7]|x=[i:7],y=[i:7]]"},  // shared, no cycle
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lua);
    PushExpression(c.lua);
    lua_pushinteger(L, 0);  // converted through a relative position
    Value value;
    LuaConversionError error;
    ASSERT_TRUE(LuaValueConverter(L).TryToValue(-2, value, error));
    EXPECT_EQ(Describe(value), c.value);
    EXPECT_EQ(lua_gettop(L), 2);
    lua_settop(L, 0);
  }
}

// Nothing has been pushed, so position 3 holds no value at all, not even nil.
TEST_F(LuaToValueTest, NoValueAtAPositionIsNull) {
  Value value = LuaValueConverter(L).ToValue(3);
  EXPECT_TRUE(value.IsNull());
}

TEST_F(LuaToValueTest, LargeIndexesNeedAMatchingTableSize) {
  struct Case {
    std::string lua;
    bool accepted;
    uint32_t size;
  };
  // Index 1024 passes with a single entry; above that the number of entries matters. The tables
  // with 1000 filled elements hold 1001 entries in all: 2000 is under twice that and passes, 2003
  // is over 2002 and fails. Cut to 32 bits, (1 << 32) + 1 would turn into index 1, so that row
  // also guards against narrowing before the check.
  const Case cases[] = {
      {"{[1024] = 1}", true, 1024},
      {"{[1025] = 1}", false, 0},
      {"{[0x7fffffff] = 1}", false, 0},
      // Keys beyond the 32-bit element indexes, in a table large enough for them.
      {"local t = {} for i = 1, 5000 do t[i] = i end t[1 << 31] = 0 return t", false, 0},
      {"local t = {} for i = 1, 5000 do t[i] = i end t[(1 << 32) + 1] = 0 return t", false, 0},
      {"local t = {} for i = 1, 1000 do t[i] = i end t[2000] = 0 return t", true, 2000},
      {"local t = {} for i = 1, 1000 do t[i] = i end t[2003] = 0 return t", false, 0},
      {"local t = {} for i = 1, 5000 do t[i] = i end return t", true, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lua);
    PushExpression(c.lua);
    Value value;
    LuaConversionError error;
    EXPECT_EQ(LuaValueConverter(L).TryToValue(1, value, error), c.accepted);
    // The size includes null holes, so one entry at 1024 gives 1024; after a refusal the value is
    // still empty.
    EXPECT_EQ(value.Size(), c.size);
    if (!c.accepted) {
      EXPECT_EQ(error.kind, LuaConversionError::Kind::IndexTooLarge);
    }
    lua_settop(L, 0);
  }
}

TEST_F(LuaToValueTest, NestingIsBoundedAndCyclesAreFound) {
  struct Case {
    std::string lua;
    LuaConversionError::Kind kind;
  };
  using Kind = LuaConversionError::Kind;
  // The Nested rows sit on either side of the depth limit. The cycles close through a member,
  // through elements two tables down, and between two tables below an outer one that is not part
  // of the cycle. Each must be reported as Cycle, not as TooDeep.
  const Case cases[] = {
      {Nested(kValueMaxDepth), Kind::None},
      {Nested(kValueMaxDepth + 1), Kind::TooDeep},
      {"local t = {} t.self = t return t", Kind::Cycle},
      {"local t = {} t[1] = {{t}} return t", Kind::Cycle},
      {"local a, b = {}, {} a.b = b b.a = a return {a}", Kind::Cycle},
  };
  for (const Case& c : cases) {
    // Sixty characters still take in the level count of the Nested chunks, so their traces differ.
    SCOPED_TRACE(c.lua.substr(0, 60));
    PushExpression(c.lua);
    Value value;
    LuaConversionError error;
    EXPECT_EQ(LuaValueConverter(L).TryToValue(1, value, error), c.kind == Kind::None);
    EXPECT_EQ(error.kind, c.kind);
    EXPECT_TRUE(c.kind == Kind::None || value.IsNull());  // nothing partly built
    EXPECT_EQ(lua_gettop(L), 1);
    lua_settop(L, 0);
  }
}

TEST_F(LuaToValueTest, FailuresNameThePositionAndType) {
  struct Case {
    const char* lua;
    LuaConversionError::Kind kind;
    int position;
    const char* typeName;
  };
  using Kind = LuaConversionError::Kind;
  // Positions are stack slots during the traversal, where each nesting level adds a key and a
  // value. In the last row the outer table is at 1, key b at 2, the inner table at 3, its index at
  // 4 and the function at 5. A bad key is reported by the slot of its table, hence 1 and 3.
  const Case cases[] = {
      {"print", Kind::BadValue, 1, "function"},
      {"coroutine.create(print)", Kind::BadValue, 1, "thread"},
      {"io.stdout", Kind::BadValue, 1, "userdata"},
      {"{[true] = 1}", Kind::BadKey, 1, "boolean"},
      {"{a = {[print] = 1}}", Kind::BadKey, 3, "function"},  // the nested table's slot
      {"{a = 'x', b = {1, 2, print}}", Kind::BadValue, 5, "function"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lua);
    PushExpression(c.lua);
    Value value;
    LuaConversionError error;
    EXPECT_FALSE(LuaValueConverter(L).TryToValue(1, value, error));
    EXPECT_EQ(error.kind, c.kind);
    EXPECT_EQ(error.position, c.position);
    EXPECT_STREQ(error.typeName, c.typeName);
    EXPECT_TRUE(value.IsNull());
    // The traversal's slots are gone by now, so a reported position such as 5 describes the stack
    // at the moment of failure.
    EXPECT_EQ(lua_gettop(L), 1);
    lua_settop(L, 0);
  }
}

TEST_F(LuaToValueTest, TableToValueWantsATable) {
  lua_pushinteger(L, 5);
  Value value;
  LuaConversionError error;
  EXPECT_FALSE(LuaValueConverter(L).TryTableToValue(1, value, error));
  EXPECT_EQ(error.kind, LuaConversionError::Kind::NotTable);
  EXPECT_STREQ(error.typeName, "number");
  lua_settop(L, 0);
  lua_newtable(L);
  ASSERT_TRUE(LuaValueConverter(L).TryTableToValue(1, value, error));
  EXPECT_EQ(Describe(value), "[]");  // an empty table is an Array, never Null
}

TEST_F(LuaToValueTest, NoStackRoomIsReportedNotOverrun) {
  // The table must be in place before the nils use up the stack. At the limit lua_checkstack
  // returns 0 instead of raising an error, which ends the loop with no slot left for the
  // traversal.
  PushExpression("{{{1}}}");
  while (lua_checkstack(L, 1)) lua_pushnil(L);
  Value value;
  LuaConversionError error;
  // Taken with the stack full, so an unbalanced push or pop in the failed conversion would show.
  const int top = lua_gettop(L);
  EXPECT_FALSE(LuaValueConverter(L).TryToValue(1, value, error));
  EXPECT_EQ(error.kind, LuaConversionError::Kind::NoStackRoom);
  EXPECT_EQ(lua_gettop(L), top);
  lua_settop(L, 0);
}

}  // namespace
