// Value to Lua: one value per push, the table layout, and the bounds.
#include "ConverterFixture.h"
#include "ValueDescription.h"
#include "value/LuaValueConverter.h"

namespace {

class ValueToLuaTest : public ConverterFixture {
 protected:
  // Pushes value, stores it as global v and evaluates a check on it.
  bool Check(const Value& value, const std::string& check) {
    // PushValue raises on failure and no protected call surrounds it here, so pass only values
    // that fit. The stack is emptied at the end, so callers must keep nothing on it.
    EXPECT_EQ(LuaValueConverter(L).PushValue(value), 1);
    lua_setglobal(L, "v");
    PushExpression(check);
    const bool ok = lua_toboolean(L, -1) != 0;
    lua_settop(L, 0);
    return ok;
  }
};

// Steps into element 0 levels - 1 times, then makes the innermost Value an empty array: 3 gives
// {{{}}}. Without MakeArray the innermost would stay null and the depth would be one less.
Value NestedArrays(int levels) {
  Value root;
  Value* at = &root;
  for (int i = 1; i < levels; ++i) at = &at->Element(0);
  at->MakeArray();
  return root;
}

TEST_F(ValueToLuaTest, PushesEveryKind) {
  Value list;
  list.Element(0) = 10;
  list.Element(1) = 20;
  list.Element(2) = 30;
  Value mixed;
  mixed.Element(0) = true;
  mixed.Member("a") = 1;
  mixed.Member("1") = "s";
  Value holes;
  // Setting element 2 first leaves elements 0 and 1 null; they become nil at Lua indexes 1 and 2.
  holes.Element(2) = "x";
  Value nul;
  // The explicit length keeps all three bytes in the std::string, so the cut to 'a' does not
  // happen here.
  nul = std::string("a\0b", 3);
  Value three;
  three = 3.0;
  Value empty;
  empty.MakeArray();
  struct Case {
    const char* name;
    const Value* value;
    const char* check;
  };
  const Value null;
  Value yes;
  yes = true;
  Value seven;
  seven = 7;
  // Lua finds 3 == 3.0 true, so number kinds need math.type. The holes case avoids #, which could
  // give 0 or 3 there.
  const Case cases[] = {
      {"null", &null, "v == nil"},
      {"boolean", &yes, "v == true"},
      {"integer", &seven, "math.type(v) == 'integer' and v == 7"},
      {"number", &three, "math.type(v) == 'float' and v == 3.0"},
      {"string up to NUL", &nul, "v == 'a'"},
      {"empty array", &empty, "type(v) == 'table' and next(v) == nil"},
      {"list", &list, "#v == 3 and v[1] == 10 and v[3] == 30 and math.type(v[2]) == 'integer'"},
      {"elements and members", &mixed, "v[1] == true and v.a == 1 and v['1'] == 's' and rawlen(v) == 1"},
      {"holes", &holes, "v[1] == nil and v[2] == nil and v[3] == 'x'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Check(*c.value, c.check));
  }
}

TEST_F(ValueToLuaTest, RoundTripKeepsKeysAndKinds) {
  const char* tables[] = {"{10, 20, 30}", "{a = 1, [1] = true}", "{['1'] = 's'}", "{x = {y = {1.5, 'z'}}}"};
  for (const char* table : tables) {
    SCOPED_TRACE(table);
    PushExpression(table);
    const Value first = LuaValueConverter(L).ToValue(1);
    // ToValue(1) below reads slot 1; were the source table still there, the test would compare it
    // with itself.
    lua_settop(L, 0);
    LuaValueConverter(L).PushValue(first);
    const Value second = LuaValueConverter(L).ToValue(1);
    EXPECT_EQ(Describe(second), Describe(first));
    lua_settop(L, 0);
  }
}

TEST_F(ValueToLuaTest, DepthIsBounded) {
  EXPECT_TRUE(Check(NestedArrays(kValueMaxDepth), "type(v[1][1]) == 'table'"));

  const Value tooDeep = NestedArrays(kValueMaxDepth + 1);
  // A marker below the value: a height of 2 afterwards means marker plus message, with no
  // half-built tables left.
  lua_pushinteger(L, 1);
  EXPECT_FALSE(LuaValueConverter(L).TryPushValue(tooDeep));
  EXPECT_EQ(lua_gettop(L), 2);  // the message in place of the value
  EXPECT_STREQ(lua_tostring(L, -1), "value nested too deeply (more than 512 levels)");
  lua_settop(L, 0);

  // The raising form, inside a Lua call, leaves nothing pushed.
  lua_pushcfunction(L, [](lua_State* S) {
    return LuaValueConverter(S).PushValue(*static_cast<const Value*>(lua_touserdata(S, 1)));
  });
  lua_pushlightuserdata(L, const_cast<Value*>(&tooDeep));
  // The protected call catches the error PushValue raises; tooDeep lives in this frame, outside
  // the jump, so it is still destroyed normally.
  EXPECT_EQ(lua_pcall(L, 1, 1, 0), LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(L, -1), "value nested too deeply (more than 512 levels)");
  lua_settop(L, 0);
}

TEST_F(ValueToLuaTest, NoStackRoomFailsCleanly) {
  const Value deep = NestedArrays(50);
  while (lua_checkstack(L, 1)) lua_pushnil(L);
  const int full = lua_gettop(L);
  EXPECT_FALSE(LuaValueConverter(L).TryPushValue(deep));
  EXPECT_EQ(lua_gettop(L), full);  // not even the message fits
  // Twenty free slots have room for the message but not for 50 nested tables, so the height ends
  // at full - 20 + 1.
  lua_settop(L, full - 20);
  EXPECT_FALSE(LuaValueConverter(L).TryPushValue(deep));
  EXPECT_EQ(lua_gettop(L), full - 19);
  EXPECT_TRUE(lua_isstring(L, -1));
  lua_settop(L, 0);
}

}  // namespace
