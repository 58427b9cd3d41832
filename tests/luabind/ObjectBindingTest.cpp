// Object binding: one userdata per object, per-object fields, class checks and
// the reference count shared with the collector.
#include "LuaFixture.h"
#include "ProbeClass.h"
#include "luabind/ClassRegistration.h"
#include "luabind/ObjectBinding.h"
#include "tests/support/ChunkPosition.h"

namespace {

// Each test gets a fresh Lua state with the Probe class published, then works the binding from
// both sides and checks when objects die. Native code pushes its own objects and keeps the
// creator's reference until it calls Release; objects from the script's NewProbe are held by their
// userdata alone. Tests force a collection before they expect one to have freed something. What
// happens between a userdata becoming unreachable and its finalizer is seen through a sentinel
// table, whose __gc runs script code in that gap.
class ObjectBindingTest : public LuaFixture {
 protected:
  // The base creates L, so it has to run before the class is published there.
  void SetUp() override {
    LuaFixture::SetUp();
    PublishProbeClass(L);
  }
  // Pushes a native object and stores its userdata as global `name`.
  void Publish(KivObject* object, const char* name) {
    // The userdata takes a reference of its own and the caller keeps its one, so a test that wants
    // the userdata as sole holder calls Release afterwards. A failed assertion returns from
    // Publish only: the test goes on with the global unchanged.
    ASSERT_TRUE(PushObject(L, object));
    lua_setglobal(L, name);
  }
};

// What inspect() sees of the object from a finalizer that runs while the
// object's userdata is out of the weak cache and waits for its own finalizer.

TEST_F(ObjectBindingTest, AnObjectAwaitingFinalizationGetsNoSecondUserdata) {
  // The creator's reference is held to the end, so the object outlives its first userdata and can
  // be pushed again.
  Probe* probe = new Probe();
  Publish(probe, "o");
  EXPECT_FALSE(IsAwaitingFinalization(L, probe));
  // Has to come before the chunk, whose finalizer calls inspect().
  WatchDeliveries(L, probe);
  // The sentinel is marked after the userdata, so its finalizer runs first.
  ASSERT_EQ(Run("setmetatable({}, {__gc = function() inspect() end}) o = nil collectgarbage()"), "");
  // At that moment the cache no longer finds the userdata, yet its reference is not released. A
  // push that went by the cache alone would make a second userdata for the object.
  EXPECT_EQ(DeliveriesSeen(), (std::vector<std::string>{"awaiting", "not pushed"}));
  // Once the userdata's own finalizer has run, the object may be pushed anew.
  EXPECT_FALSE(IsAwaitingFinalization(L, probe));
  Publish(probe, "again");
  EXPECT_EQ(Eval("return CheckProbe(again)"), "true");
  EXPECT_EQ(Probe::destroyed, 0);
  // The userdata in `again` now holds the last reference, so the object dies when TearDown closes
  // the state.
  probe->Release();
}

// The object hears once how its userdata went. A __gc called from a C
// function while the collector is not running cannot be told from the
// state's close, so it reads as the close.
TEST_F(ObjectBindingTest, TheObjectIsToldHowItsUserdataWasReleased) {
  struct Case {
    const char* name;
    const char* script;
    bool close;  // the release comes with lua_close
    UserdataRelease how;
  };
  // The last two cases differ in who calls __gc: the chunk itself, a Lua function, or pcall, a C
  // function. With the collector stopped, that alone turns ScriptCall into StateClose. In the case
  // that calls __gc twice the second call finds the userdata already emptied, so one entry is
  // still expected.
  const Case cases[] = {
      {"collected", "o = NewProbe() o = nil collectgarbage()", false, UserdataRelease::Finalized},
      {"the script's __gc, twice", "o = NewProbe() getmetatable(o).__gc(o) getmetatable(o).__gc(o)", false,
       UserdataRelease::ScriptCall},
      {"the script's __gc during a method call, released when it returns",
       "o = NewProbe() o:Call(function() getmetatable(o).__gc(o) end)", false, UserdataRelease::ScriptCall},
      {"the state's close", "o = NewProbe()", true, UserdataRelease::StateClose},
      {"garbage at the state's close", "NewProbe()", true, UserdataRelease::StateClose},
      {"a __gc from a finalizer",
       "o = NewProbe() setmetatable({}, {__gc = function() getmetatable(o).__gc(o) end}) collectgarbage()",
       false, UserdataRelease::ScriptCall},
      {"a __gc while the collector is stopped",
       "o = NewProbe() collectgarbage('stop') getmetatable(o).__gc(o) collectgarbage('restart')", false,
       UserdataRelease::ScriptCall},
      {"a __gc through pcall while the collector is stopped",
       "o = NewProbe() collectgarbage('stop') pcall(getmetatable(o).__gc, o) collectgarbage('restart')", false,
       UserdataRelease::StateClose},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Probe::releases.clear();
    ASSERT_EQ(Run(c.script), "");
    if (c.close) {
      // The close is the event under test, so it happens inside the loop; the new state serves the
      // next cases and TearDown.
      lua_close(L);
      L = luaL_newstate();
      luaL_openlibs(L);
      PublishProbeClass(L);
    }
    EXPECT_EQ(Probe::releases, std::vector<UserdataRelease>{c.how});
    // Collects what this case left in `o`, so that no late release lands in the next case's list.
    ASSERT_EQ(Run("o = nil collectgarbage()"), "");
  }
  Probe::releases.clear();
  ASSERT_EQ(Run("made = NewProbe()"), "");
  // Reports StateClose although the state stays open: to the object this is the same as the close.
  ReleaseUnfinalizedObjects(L);
  EXPECT_EQ(Probe::releases, std::vector<UserdataRelease>{UserdataRelease::StateClose});
}

// PushLiveUserdata gives the userdata that stands for the object, and nothing
// once the collector has found it unreachable or it has been released.
TEST_F(ObjectBindingTest, OnlyALiveUserdataIsPushedWithoutAllocating) {
  Probe* probe = new Probe();
  Publish(probe, "o");
  ASSERT_TRUE(PushLiveUserdata(L, probe));
  lua_getglobal(L, "o");
  // The live userdata lies below and the global's value above; raw equality shows they are one
  // userdata, and both are popped after it.
  EXPECT_TRUE(lua_rawequal(L, -1, -2));
  lua_pop(L, 2);
  WatchDeliveries(L, probe);
  // A light userdata carries the object's address into the finalizer without taking a reference or
  // keeping the full userdata reachable.
  lua_pushlightuserdata(L, probe);
  lua_setglobal(L, "probe");
  // Gives the script a boolean only, so the finalizer learns whether a live userdata was found
  // without getting hold of it.
  lua_register(L, "live", [](lua_State* state) {
    const bool pushed = PushLiveUserdata(state, static_cast<KivObject*>(lua_touserdata(state, 1)));
    if (pushed) lua_pop(state, 1);
    lua_pushboolean(state, pushed);
    return 1;
  });
  // The sentinel's finalizer runs while o's userdata awaits its own.
  ASSERT_EQ(Run("setmetatable({}, {__gc = function() awaiting = live(probe) end}) o = nil collectgarbage()"), "");
  EXPECT_EQ(Eval("return awaiting"), "false");
  EXPECT_FALSE(PushLiveUserdata(L, probe));  // released by its finalizer
  Publish(probe, "o");
  // Here the global still reaches the userdata, so the refusal that follows comes from the release
  // and not from unreachability.
  ASSERT_EQ(Run("getmetatable(o).__gc(o)"), "");
  EXPECT_FALSE(PushLiveUserdata(L, probe));
  // A refused push leaves nothing behind, not even nil.
  EXPECT_EQ(lua_gettop(L), 0);
  probe->Release();
}

// Compares two kinds of holder. `made` has its userdata's reference only and dies in the release;
// `kept` has the creator's as well and lives on. The count therefore goes to 1, to 2 when the
// creator lets go, and stays at 2 through the close.
TEST_F(ObjectBindingTest, ReleasingTheUnfinalizedObjectsEmptiesTheirUserdata) {
  Probe* kept = new Probe();
  Publish(kept, "kept");
  ASSERT_EQ(Run("made = NewProbe()"), "");
  ReleaseUnfinalizedObjects(L);
  EXPECT_EQ(Probe::destroyed, 1);  // `made` was held by its userdata only
  // The script still has the userdata as a value, but the class check no longer accepts it.
  EXPECT_EQ(Run("CheckProbe(made)"), "[string \"CheckProbe(made)\"]:1: bad argument #1 to 'CheckProbe' "
                                     "(Probe expected, got userdata)");
  ReleaseUnfinalizedObjects(L);  // nothing left: nothing happens
  EXPECT_EQ(kept->Release(), 0);  // the userdata's reference went, the creator's stays
  EXPECT_EQ(Probe::destroyed, 2);
  lua_close(L);  // the emptied userdata's finalizers release nothing more
  // TearDown closes any state that is not null, so this prevents a second close.
  L = nullptr;
  EXPECT_EQ(Probe::destroyed, 2);
}

// Null is a successful push of nil, which a caller can tell from an object that cannot be pushed:
// that one returns false and adds nothing to the stack.
TEST_F(ObjectBindingTest, NullObjectPushesNil) {
  ASSERT_TRUE(PushObject(L, nullptr));
  EXPECT_TRUE(lua_isnil(L, -1));
  lua_pop(L, 1);
}

// The second push finds the userdata the first one made, so it adds a stack slot but no reference.
// If each push took one, AddRef would return 4 here, not 3.
TEST_F(ObjectBindingTest, SameObjectGivesSameUserdataAndOneReference) {
  Probe* probe = new Probe();
  ASSERT_TRUE(PushObject(L, probe));
  ASSERT_TRUE(PushObject(L, probe));
  EXPECT_TRUE(lua_rawequal(L, -1, -2));
  EXPECT_EQ(lua_gettop(L), 2);
  EXPECT_EQ(probe->AddRef(), 3);  // creator + one userdata + this one
  probe->Release();
  // With the stack slots and then the creator's reference gone, the unreachable userdata is the
  // last holder, and the collection deletes the object.
  lua_settop(L, 0);
  probe->Release();
  FullGc();
  EXPECT_EQ(Probe::destroyed, 1);
}

TEST_F(ObjectBindingTest, UnpushableObjectsLeaveTheStackAlone) {
  // Objects with automatic storage will do here because no push succeeds: no userdata is left
  // holding a reference to them after the test returns.
  Probe nameless(nullptr);
  Probe unregistered("NoSuchClass");
  // A marker below the pushes: a top of 1 at the end shows that the three refusals neither added
  // nor removed a value.
  lua_pushinteger(L, 1);
  EXPECT_FALSE(PushObject(L, &nameless));
  EXPECT_FALSE(PushObject(L, &unregistered));
  EXPECT_EQ(PushObjectProtected(L, &unregistered), PushOutcome::NotPushed);
  EXPECT_EQ(lua_gettop(L), 1);
  lua_pop(L, 1);
}

TEST_F(ObjectBindingTest, FieldsBelongToOneObject) {
  ASSERT_EQ(Run("a, b = NewProbe(), NewProbe()\n"
                "f = function() end\n"
                "a.OnResponse = f\n"
                "a.Hello = 5\n"
                "a[1] = 'one'"),
            "");
  // The number stored as a.Hello hides the class's method for `a` only, so b:Hello() still calls
  // it.
  EXPECT_EQ(Eval("return a.OnResponse == f and b.OnResponse == nil"), "true");
  EXPECT_EQ(Eval("return a.Hello .. ' ' .. b:Hello()"), "5 hello");
  // A number key is turned into its string, so a[1] and a['1'] are one field and both reads give
  // 'one'.
  EXPECT_EQ(Eval("return a['1'] .. a[1]"), "oneone");
}

// A read tries the object's own fields, then the class, then gives nil. This object has no fields,
// so GetType and __base come from the class, whose __base lists the class itself under its own
// name.
TEST_F(ObjectBindingTest, ReadsFallBackToTheClassThenNil) {
  ASSERT_EQ(Run("o = NewProbe()"), "");
  EXPECT_EQ(Eval("return o:GetType() .. ' ' .. tostring(o.__base.Probe)"), "Probe true");
  EXPECT_EQ(Eval("return tostring(o.missing)"), "nil");
  EXPECT_EQ(Eval("return tostring(o.__kivuserenv)"), "true");  // the miss made the environment
}

// The flag marks the table as the object's environment. Once it is cleared, the write of y starts
// a new environment, so x is lost and y is kept.
TEST_F(ObjectBindingTest, ClearingTheEnvironmentFlagDropsEarlierFields) {
  ASSERT_EQ(Run("o = NewProbe() o.x = 1 o.__kivuserenv = nil o.y = 2"), "");
  EXPECT_EQ(Eval("return tostring(o.x) .. ' ' .. o.y"), "nil 2");
}

// Lua 5.4 names a metamethod in an argument error without its "__".
TEST_F(ObjectBindingTest, NonStringKeysAreArgumentErrors) {
  // Booleans and tables are refused as keys for reads and writes alike; the key is argument 2
  // because the object is argument 1.
  ASSERT_EQ(Run("o = NewProbe()"), "");
  const bool bareNames = LUA_VERSION_NUM >= 504;
  EXPECT_EQ(Run("return o[true]"),
            bareNames ? "[string \"return o[true]\"]:1: bad argument #2 to 'index' (string expected, got boolean)"
                      : "[string \"return o[true]\"]:1: bad argument #2 to '__index' (string expected, got boolean)");
  EXPECT_EQ(Run("o[{}] = 1"),
            bareNames ? "[string \"o[{}] = 1\"]:1: bad argument #2 to 'newindex' (string expected, got table)"
                      : "[string \"o[{}] = 1\"]:1: bad argument #2 to '__newindex' (string expected, got table)");
}

TEST_F(ObjectBindingTest, GetTypeNamesTheClassAndRejectsOthers) {
  ASSERT_EQ(Run("o = NewProbe()"), "");
  EXPECT_EQ(Eval("return o:GetType()"), "Probe");
  struct Case {
    const char* code;
    const char* error;
  };
  // io.stdout is a userdata too, so it passes the type check and fails on the class mark, hence
  // its different message.
  const Case cases[] = {
      {"o.GetType(5)", "bad argument #1 to 'GetType' (userdata expected, got number)"},
      {"o.GetType()", "bad argument #1 to 'GetType' (userdata expected, got no value)"},
      {"o.GetType(io.stdout)", "bad argument #1 to 'GetType' (expect 'kivobject')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(Run(c.code), ChunkPosition(L, c.code) + c.error);
  }
}

// The objects are all C++ Probes; the class name given to the constructor picks the metatable, and
// the check goes by that. `derived` passes only because its class recorded Probe as a base.
TEST_F(ObjectBindingTest, CheckObjectAcceptsTheClassAndRecordedBases) {
  PublishEmptyClass(L, "Derived");
  // AddBaseClass takes the class as a registry reference. luaL_ref pops the metatable pushed here,
  // and the reference is given back once the base is recorded.
  lua_getfield(L, LUA_REGISTRYINDEX, "Derived");
  const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
  AddBaseClass(L, ref, "Probe");
  luaL_unref(L, LUA_REGISTRYINDEX, ref);
  PublishEmptyClass(L, "Unrelated");
  Probe* derived = new Probe("Derived");
  Probe* unrelated = new Probe("Unrelated");
  Publish(derived, "derived");
  Publish(unrelated, "unrelated");
  derived->Release();
  unrelated->Release();

  EXPECT_EQ(Eval("return CheckProbe(NewProbe())"), "true");
  EXPECT_EQ(Eval("return CheckProbe(derived)"), "true");
  struct Case {
    const char* code;
    const char* error;
  };
  const Case cases[] = {
      {"CheckProbe(unrelated)", "bad argument #1 to 'CheckProbe' (Probe expected, got userdata)"},
      {"CheckProbe(nil)", "bad argument #1 to 'CheckProbe' (Probe expected, got nil)"},
      {"CheckProbe()", "bad argument #1 to 'CheckProbe' (Probe expected, got no value)"},
      {"CheckProbe({})", "bad argument #1 to 'CheckProbe' (Probe expected, got table)"},
      {"CheckProbe(io.stdout)", "bad argument #1 to 'CheckProbe' (Probe expected, got userdata)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(Run(c.code), ChunkPosition(L, c.code) + c.error);
  }
}

TEST_F(ObjectBindingTest, LastUserdataCollectedDeletesTheObjectOnce) {
  ASSERT_EQ(Run("o = NewProbe()"), "");
  FullGc();
  EXPECT_EQ(Probe::destroyed, 0);
  ASSERT_EQ(Run("o = nil"), "");
  FullGc();
  // The second collection shows that a userdata already finalized does not release its object
  // again.
  FullGc();
  EXPECT_EQ(Probe::destroyed, 1);
}

TEST_F(ObjectBindingTest, NativeHolderOutlivesTheUserdataAndGetsAFreshOne) {
  Probe* probe = new Probe();
  Publish(probe, "o");
  ASSERT_EQ(Run("o.field = 1 old = tostring(o) o = nil"), "");
  FullGc();
  EXPECT_EQ(Probe::destroyed, 0);
  // Fields belong to the userdata and not to the object, so `field` went with the old userdata
  // although the same object is pushed.
  Publish(probe, "o");
  EXPECT_EQ(Eval("return tostring(o.field)"), "nil");  // a new, empty environment
  ASSERT_EQ(Run("o = nil"), "");
  FullGc();
  EXPECT_EQ(Probe::destroyed, 0);
  // Both userdata are finalized by now, so this is the last reference and the object dies at once,
  // without a collection.
  probe->Release();
  EXPECT_EQ(Probe::destroyed, 1);
}

TEST_F(ObjectBindingTest, AClassWithItsOwnIndexKeepsIt) {
  ASSERT_EQ(Run("function OwnIndex(self, key) return 'own:' .. key end"), "");
  // The class is a bare metatable in the registry with just its __index set. The push adds
  // __newindex, __gc, GetType and the class mark, and leaves the existing __index in place.
  luaL_newmetatable(L, "Own");
  lua_getglobal(L, "OwnIndex");
  lua_setfield(L, -2, "__index");
  lua_pop(L, 1);
  Probe* probe = new Probe("Own");
  Publish(probe, "o");
  probe->Release();
  EXPECT_EQ(Eval("return o.anything"), "own:anything");
  EXPECT_EQ(Eval("local m = debug.getregistry().Own return type(m.__newindex) .. type(m.__gc) .. "
                 "type(m.GetType) .. tostring(m.__kivobject)"),
            "functionfunctionfunctiontrue");
  // GetType is taken from the metatable because o.GetType would go to OwnIndex and give a string.
  EXPECT_EQ(Eval("o.x = 1 return getmetatable(o).GetType(o)"), "Own");
}

TEST_F(ObjectBindingTest, CacheIsWeakAndKeyedByTheObject) {
  Probe* probe = new Probe();
  Publish(probe, "o");
  // The cache is its own metatable, so its __mode entry sits among the cached objects and the
  // count has to skip it. Weak values let the collector take a userdata that only the cache still
  // knows.
  EXPECT_EQ(Eval("local w = getmetatable(o).__kivuserdata "
                 "local n = 0 for k, v in pairs(w) do if k ~= '__mode' then n = n + 1 "
                 "assert(v == o and type(k) == 'userdata') end end "
                 "return getmetatable(w) == w and w.__mode == 'v' and n == 1"),
            "true");
  probe->Release();
}

// A class's __index reads the common cases raw (the object's userdata of that
// class, a string key, a plain environment). The same function without its
// closure's upvalues takes the full look-up every time, so the two are
// compared on twin objects set up alike: the same result or error, and the
// same environment afterwards, for every key against every way an object's
// state and argument 1 can be (fixed keys, then random ones).
TEST_F(ObjectBindingTest, ClassIndexReadsAsTheFullLookUpDoes) {
  PublishEmptyClass(L, "Other");
  // An object of another bound class, for the case where argument 1 is a bound userdata but not of
  // the closure's class.
  Probe* other = new Probe("Other");
  Publish(other, "other");
  other->Release();
  lua_pushcfunction(L, ObjectIndex);
  lua_setglobal(L, "fullLookUp");
  // Each comparison prepares two new objects, because a look-up can change what it reads: a miss
  // creates the environment, and on a shared object the first function would hide what the second
  // does. The fixed seed makes the random keys repeatable. All keys run again after the script has
  // changed the class, since the raw path has to see fields added or removed after the class was
  // published.
  const char* compare = R"(
    -- Locals both, so that errors name neither ('?').
    local direct, fullLookUp = getmetatable(NewProbe()).__index, fullLookUp
    _G.fullLookUp = nil
    assert(direct ~= fullLookUp and select(2, debug.getupvalue(direct, 1)) == getmetatable(NewProbe()))
    local keys = { "x", "Hello", "GetType", "OnResponse", "missing", "__kivuserenv", "__index",
      "__gc", "", "Hel\0lo", "x\0", "GetType\0", 1, 1.5, -0.0, true, false, {}, print }
    math.randomseed(7)
    local alphabet = { "x", "H", "e", "l", "o", "_", "\0", "k", "i", "v", "G", "T" }
    for _ = 1, 200 do
      local t = {}
      for i = 1, math.random(0, 7) do t[i] = alphabet[math.random(#alphabet)] end
      keys[#keys + 1] = table.concat(t)
    end
    local handler = function() end
    local prepared = {
      fresh = function() end,
      field = function(o) o.x = 1 end,
      ["method shadowed"] = function(o) o.Hello = 5 end,
      callback = function(o) o.OnResponse = handler end,
      ["flag cleared"] = function(o) o.x = 1 o.__kivuserenv = nil end,
      ["user value nil"] = function(o) debug.setuservalue(o, nil) end,
      ["user value 5"] = function(o) debug.setuservalue(o, 5) end,
      ["environment with __index"] = function(o)
        debug.setuservalue(o, setmetatable({ __kivuserenv = true, x = 3 },
          { __index = function(_, k) return "meta " .. tostring(k) end }))
      end,
      ["unflagged table"] = function(o) debug.setuservalue(o, { x = 2, Hello = 3 }) end,
      released = function(o) getmetatable(o).__gc(o) end,
      -- Only a raw store can make such keys: reads and writes cut at the zero.
      ["keys with a zero byte"] = function(o)
        debug.setuservalue(o, { __kivuserenv = true, ["x\0"] = "whole", x = "cut" })
      end,
    }
    local function environment(o)
      local uv = debug.getuservalue(o)
      if type(uv) ~= "table" then return type(uv) end
      local fields = {}
      for k, v in pairs(uv) do fields[#fields + 1] = string.format("%q=%s", tostring(k), type(v)) end
      table.sort(fields)
      return table.concat(fields, ",")
    end
    local mismatches, compared = {}, 0
    local function same(a, b, what, key)
      compared = compared + 1
      local ok1, v1 = pcall(direct, a, key)
      local ok2, v2 = pcall(fullLookUp, b, key)
      local env1 = type(a) == "userdata" and environment(a) or ""
      local env2 = type(b) == "userdata" and environment(b) or ""
      if ok1 ~= ok2 or not rawequal(v1, v2) or env1 ~= env2 then
        mismatches[#mismatches + 1] = string.format("%s, key %q: %s %s [%s] vs %s %s [%s]", what,
          tostring(key), tostring(ok1), tostring(v1), env1, tostring(ok2), tostring(v2), env2)
      end
    end
    -- A table with the class's metatable. Kept to the state's close: its
    -- finalizer, the class's __gc, rejects it, and only the close ignores that.
    asTable = setmetatable({}, getmetatable(NewProbe()))
    local function allKeys(phase)
      for name, prepare in pairs(prepared) do
        for _, key in ipairs(keys) do
          local a, b = NewProbe(), NewProbe()
          prepare(a)
          prepare(b)
          same(a, b, phase .. name, key)
        end
      end
      for _, self in ipairs({ other, asTable, io.stdout, "text", 7 }) do
        for _, key in ipairs(keys) do same(self, self, phase .. tostring(self), key) end
      end
      compared = compared + 1
      if select(2, pcall(direct)) ~= select(2, pcall(fullLookUp)) then
        mismatches[#mismatches + 1] = phase .. "no arguments"
      end
    end
    allKeys("")
    -- A script changes the class: a field added, a method removed.
    local class = getmetatable(NewProbe())
    class.added = "by a script"
    class.Hello = nil
    class["GetType\0"] = "whole"
    allKeys("changed class, ")
    return table.concat(mismatches, "\n") .. "|" .. compared)";
  const int keys = 19 + 200;
  // 11 prepared states and 5 other values as argument 1, each against 219 keys, plus the call
  // without arguments: 16 * 219 + 1 = 3505. These numbers have to follow the lists in the chunk.
  const int perPhase = 11 * keys + 5 * keys + 1;
  // No mismatch leaves the text before the bar empty, and the count, 7010 for both phases, shows
  // that no comparison was skipped.
  EXPECT_EQ(Eval(compare), "|" + std::to_string(2 * perPhase));
}

// Every path again with the collector running at almost every allocation.
TEST_F(ObjectBindingTest, ObjectsSurviveAnAggressiveCollector) {
  // A pause of 0 starts the next cycle without waiting, and the high multiplier makes each step do
  // more work.
  lua_gc(L, LUA_GCSETPAUSE, 0);
  lua_gc(L, LUA_GCSETSTEPMUL, 1000);
  Probe* held = new Probe();
  for (int i = 0; i < 200; ++i) {
    // `h` still holds the userdata, so each round gets the same one back. A new one would have no
    // field n, and the count would start again.
    ASSERT_TRUE(PushObject(L, held));
    lua_setglobal(L, "h");
    // Makes 11 objects a round: ten locals that become garbage and a `keep` that displaces the one
    // before, 2200 in all.
    ASSERT_EQ(Run("for i = 1, 10 do local o = NewProbe() o.f = function() return i end "
                  "assert(o.f() == i and o:Hello() == 'hello' and CheckProbe(o)) end "
                  "h.n = (h.n or 0) + 1 keep = NewProbe()"),
              "");
  }
  EXPECT_EQ(Eval("return h.n"), "200");  // one userdata for `held` all along
  FullGc();
  EXPECT_EQ(Probe::destroyed, 2000 + 199);  // all but the last `keep`, and `held`
  EXPECT_EQ(held->AddRef(), 3);             // creator, h's userdata, this one
  // Undoes the AddRef; the next Release gives up the creator's reference. That leaves the userdata
  // in `h` as the last holder, so the close deletes `held` too and the total is 2201.
  held->Release();
  held->Release();
  lua_close(L);  // finalizes `keep` and `h`
  L = nullptr;
  EXPECT_EQ(Probe::destroyed, 2000 + 200 + 1);
}

}  // namespace
