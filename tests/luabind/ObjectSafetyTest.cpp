// What scripts can reach through the published objects must never free a live
// object, read a foreign block as a KivObject, or forge a class.
#include "LuaFixture.h"
#include "ProbeClass.h"
#include "luabind/LuaCaller.h"
#include "luabind/ObjectBinding.h"
#include "luabind/ObjectField.h"
#include "tests/support/ChunkPosition.h"

namespace {

class ObjectSafetyTest : public LuaFixture {
 protected:
  void SetUp() override {
    LuaFixture::SetUp();
    PublishProbeClass(L);
  }
  // The chunk fails with `error`, after the position of the call on its line 1.
  void ExpectError(const char* code, const char* error) {
    EXPECT_EQ(Run(code), ChunkPosition(L, code) + error) << code;
  }
};

TEST_F(ObjectSafetyTest, ScriptCalledGcReleasesTheUserdataOnce) {
  ASSERT_EQ(Run("o = NewProbe() o.__gc(o)"), "");
  EXPECT_EQ(Probe::destroyed, 0);  // the userdata's reference goes when it is finalized
  ExpectError("CheckProbe(o)", "bad argument #1 to 'CheckProbe' (Probe expected, got userdata)");
  ExpectError("o:GetType()", "calling 'GetType' on bad self (expect 'kivobject')");
  ASSERT_EQ(Run("o.__gc(o) getmetatable(o).__gc(o) o.x = 1 assert(o.x == 1)"), "");
  EXPECT_EQ(Probe::destroyed, 0);
  ASSERT_EQ(Run("o = nil"), "");
  FullGc();
  EXPECT_EQ(Probe::destroyed, 1);
}

TEST_F(ObjectSafetyTest, ScriptCalledGcLeavesANativeHolderIntact) {
  Probe* probe = new Probe();
  ASSERT_TRUE(PushObject(L, probe));
  lua_setglobal(L, "o");
  ASSERT_EQ(Run("o.__gc(o) o.__gc(o)"), "");
  EXPECT_EQ(Probe::destroyed, 0);
  ExpectError("CheckProbe(o)", "bad argument #1 to 'CheckProbe' (Probe expected, got userdata)");

  // The released userdata no longer stands for the object, and no new one
  // does until it is finalized; then a new one does.
  const int top = lua_gettop(L);
  EXPECT_FALSE(PushObject(L, probe));
  EXPECT_EQ(lua_gettop(L), top);
  ASSERT_EQ(Run("released = o o = nil"), "");
  FullGc();
  EXPECT_FALSE(PushObject(L, probe));  // held by `released`
  ASSERT_EQ(Run("o, released = released, nil"), "");
  FullGc();
  EXPECT_FALSE(PushObject(L, probe));  // held by `o`
  ASSERT_EQ(Run("o = nil"), "");
  FullGc();
  EXPECT_EQ(Probe::destroyed, 0);
  ASSERT_TRUE(PushObject(L, probe));
  lua_setglobal(L, "fresh");
  ASSERT_EQ(Run("o = 1"), "");
  EXPECT_EQ(Eval("return CheckProbe(fresh)"), "true");
  ASSERT_EQ(Run("o, fresh = nil, nil"), "");
  FullGc();
  EXPECT_EQ(Probe::destroyed, 0);  // the creator's reference is still held
  EXPECT_EQ(probe->Release(), 0);
  EXPECT_EQ(Probe::destroyed, 1);
}

// Metamethods are plain fields of a reachable metatable; scripts can call them
// with any first argument.
TEST_F(ObjectSafetyTest, MetamethodsRejectAForeignFirstArgument) {
  ASSERT_EQ(Run("o = NewProbe() m = getmetatable(o)"), "");
  struct Case {
    const char* code;
    const char* error;
  };
  const Case cases[] = {
      {"m.__index(5, 'k')", "bad argument #1 to '__index' (userdata expected, got number)"},
      {"m.__index(io.stdout, 'k')", "bad argument #1 to '__index' (expect 'kivobject')"},
      {"m.__newindex({}, 'k', 1)", "bad argument #1 to '__newindex' (userdata expected, got table)"},
      {"m.__newindex(io.stdout, 'k', 1)", "bad argument #1 to '__newindex' (expect 'kivobject')"},
      {"m.__gc('text')", "bad argument #1 to '__gc' (userdata expected, got string)"},
      {"m.__gc(io.stdout)", "bad argument #1 to '__gc' (expect 'kivobject')"},
      {"m.__gc()", "bad argument #1 to '__gc' (userdata expected, got no value)"},
  };
  for (const Case& c : cases) ExpectError(c.code, c.error);
  EXPECT_EQ(Eval("return io.type(io.stdout) == 'file' and CheckProbe(o)"), "true");
}

TEST_F(ObjectSafetyTest, ScriptWrittenClassFieldsForgeNoIdentity) {
  PublishEmptyClass(L, "Other");
  Probe* other = new Probe("Other");
  ASSERT_TRUE(PushObject(L, other));
  lua_setglobal(L, "other");
  other->Release();
  struct Case {
    const char* code;
    const char* error;
  };
  const Case forgeries[] = {
      {"getmetatable(io.stdout).__base = { Probe = true } return CheckProbe(io.stdout)",
       "bad argument #1 to 'CheckProbe' (Probe expected, got userdata)"},
      {"getmetatable(io.stdout).__kivobject = true return NewProbe().GetType(io.stdout)",
       "bad argument #1 to 'GetType' (expect 'kivobject')"},
      {"getmetatable(other).__base.Probe = true return CheckProbe(other)",
       "bad argument #1 to 'CheckProbe' (Probe expected, got userdata)"},
      {"getmetatable(other).__base = { Probe = false } return CheckProbe(other)",
       "bad argument #1 to 'CheckProbe' (Probe expected, got userdata)"},
  };
  for (const Case& c : forgeries) ExpectError(c.code, c.error);
  // __base stays a visible, writable table.
  EXPECT_EQ(Eval("return tostring(getmetatable(other).__base.Probe)"), "false");
}

TEST_F(ObjectSafetyTest, APoisonedCacheCannotReplaceTheObjectsUserdata) {
  Probe* probe = new Probe();
  ASSERT_TRUE(PushObject(L, probe));
  lua_setglobal(L, "o");
  ASSERT_EQ(Run("local w = getmetatable(o).__kivuserdata "
                "for k in pairs(w) do if k ~= '__mode' then w[k] = io.stdout end end"),
            "");
  ASSERT_TRUE(PushObject(L, probe));
  lua_setglobal(L, "again");
  EXPECT_EQ(Eval("return again ~= io.stdout and CheckProbe(again)"), "true");
  probe->Release();
}

// From the message loop nothing may raise: a script-broken class makes the
// protected forms report instead. The calls below run outside any Lua call; a
// raise would reach the panic function and abort the test.
TEST_F(ObjectSafetyTest, NativeCallsFromOutsideLuaNeverRaise) {
  Probe* probe = new Probe();
  ASSERT_TRUE(PushObject(L, probe));
  lua_setglobal(L, "o");
  ASSERT_EQ(Run("getmetatable(o).__kivuserdata = 5"), "");
  lua_pushinteger(L, 7);
  EXPECT_EQ(PushObjectProtected(L, probe), PushOutcome::Error);
  lua_pop(L, 1);

  LuaCaller caller(GetObjectField(L, probe, "OnResponse"));
  caller.PushArg(probe);
  EXPECT_FALSE(caller.CallFunction());
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0], "attempt to index a number value");
  EXPECT_EQ(reports[1], "attempt to index a number value");
  EXPECT_EQ(reports[2], "LuaCaller::CallFunction, PushObject fail.");
  EXPECT_EQ(lua_gettop(L), 1);
  lua_pop(L, 1);
  probe->Release();
}

TEST_F(ObjectSafetyTest, AScriptIndexThatRaisesIsReportedNotRaised) {
  ASSERT_EQ(Run("o = NewProbe() getmetatable(o).__index = function() error('no reads', 0) end"), "");
  lua_getglobal(L, "o");
  Probe* probe = *static_cast<Probe**>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  LuaRef field = GetObjectField(L, probe, "OnResponse");
  EXPECT_EQ(field.Data()->L, L);
  EXPECT_EQ(field.Data()->ref, -1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "no reads");
  EXPECT_EQ(lua_gettop(L), 0);
}

}  // namespace

namespace {

// NewForeign(n): a plain userdata of n bytes, without a metatable.
int NewForeign(lua_State* L) {
  lua_newuserdata(L, static_cast<size_t>(luaL_checkinteger(L, 1)));
  return 1;
}

// What debug.setmetatable does to the objects: a foreign userdata given the
// class metatable is refused by every method and by __gc (also the
// collector's), whatever its size; an object moved to a metatable without
// the class's __gc is released once, when the state closes.
TEST_F(ObjectSafetyTest, DebugSetmetatableReadsNoForeignBlock) {
  lua_register(L, "NewForeign", NewForeign);
  PublishEmptyClass(L, "Other");
  lua_getfield(L, LUA_REGISTRYINDEX, "Other");
  lua_setglobal(L, "other");
  struct Case {
    const char* name;
    const char* script;
    int destroyedAfterCollection;
    int destroyedAfterClose;
  };
  const Case cases[] = {
      {"a foreign userdata of one byte",
       "mt = getmetatable(NewProbe()) u = NewForeign(1) debug.setmetatable(u, mt) "
       "assert(not pcall(mt.Call, u, print)) mt.__gc(u) assert(not pcall(mt.GetType, u))",
       1, 1},
      {"a foreign userdata of the block's size, dropped",
       "mt = getmetatable(NewProbe()) for i = 1, 4 do debug.setmetatable(NewForeign(8 * i), mt) end", 1, 1},
      {"an object moved to a class not prepared yet (no __gc), dropped",
       "o = NewProbe() debug.setmetatable(o, other) o = nil", 0, 1},
      {"an object moved to no metatable, kept", "o = NewProbe() debug.setmetatable(o, nil)", 0, 1},
      {"an object moved to no metatable, dropped", "o = NewProbe() debug.setmetatable(o, nil) o = nil", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Probe::destroyed = 0;
    ASSERT_EQ(Run(c.script), "");
    FullGc();
    EXPECT_EQ(Probe::destroyed, c.destroyedAfterCollection);
    lua_close(L);
    L = luaL_newstate();
    luaL_openlibs(L);
    PublishProbeClass(L);
    lua_register(L, "NewForeign", NewForeign);
    PublishEmptyClass(L, "Other");
    lua_getfield(L, LUA_REGISTRYINDEX, "Other");
    lua_setglobal(L, "other");
    EXPECT_EQ(Probe::destroyed, c.destroyedAfterClose);
  }
}

}  // namespace
