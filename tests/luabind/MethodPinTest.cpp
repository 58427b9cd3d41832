// A method keeps its object alive for the whole call: a script's __gc of the
// object in the middle of a method releases the userdata at once, and the
// object goes when the collector finalizes the userdata, exactly once,
// whatever ended the call.
#include "LuaFixture.h"
#include "ProbeClass.h"
#include "luabind/ClassRegistration.h"
#include "luabind/ObjectBinding.h"
#include "tests/support/ChunkPosition.h"

#include <string>
#include <vector>

namespace {

class MethodPinTest : public LuaFixture {
 protected:
  void SetUp() override {
    LuaFixture::SetUp();
    PublishProbeClass(L);
  }
  // The chunk fails with `error`, after the position of the call on its line 1.
  void ExpectError(const char* code, const char* error) {
    EXPECT_EQ(Run(code), ChunkPosition(L, code) + error) << code;
  }
  // What every script call on a released `o` gives.
  void ExpectReleased() {
    ExpectError("CheckProbe(o)", "bad argument #1 to 'CheckProbe' (Probe expected, got userdata)");
    ExpectError("o:GetType()", "calling 'GetType' on bad self (expect 'kivobject')");
    ExpectError("o:Call(print)", "calling 'Call' on bad self (Probe expected, got userdata)");
    ExpectError("o:Collect()", "calling 'Collect' on bad self (Probe expected, got userdata)");
  }
};

// Each chunk calls o's __gc while a method on o runs, and stores what the
// method saw of its object afterwards in `name` and `dead`, and the error of
// o:GetType() inside the call in `inside`.
TEST_F(MethodPinTest, AGcDuringAMethodReleasesTheObjectWhenTheCallReturns) {
  struct Case {
    const char* name;
    const char* code;
  };
  const Case cases[] = {
      {"from a function the method calls",
       "o = NewProbe() name, dead = o:Call(function() o.__gc(o) "
       "inside = select(2, pcall(function() return o:GetType() end)) end)"},
      {"from a finalizer that the method's collection runs",
       "o = NewProbe() setmetatable({}, {__gc = function() getmetatable(o).__gc(o) "
       "inside = select(2, pcall(function() return o:GetType() end)) end}) name, dead = o:Collect()"},
      {"twice",
       "o = NewProbe() name, dead = o:Call(function() o.__gc(o) o.__gc(o) "
       "inside = select(2, pcall(function() return o:GetType() end)) end)"},
      {"in a nested call on the same object",
       "o = NewProbe() name, dead = o:Call(function() o:Call(function() o.__gc(o) end) "
       "inside = select(2, pcall(function() return o:GetType() end)) end)"},
      {"from a coroutine the method resumes",
       "o = NewProbe() name, dead = o:Call(coroutine.wrap(function() o.__gc(o) "
       "inside = select(2, pcall(function() return o:GetType() end)) end))"},
      {"in a call on the same object from a coroutine",
       "o = NewProbe() name, dead = o:Call(coroutine.wrap(function() o:Call(function() o.__gc(o) end) "
       "inside = select(2, pcall(function() return o:GetType() end)) end))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Probe::destroyed = 0;
    ASSERT_EQ(Run(c.code), "");
    EXPECT_EQ(Eval("return name .. ' ' .. dead"), "Probe 0");
    EXPECT_EQ(Eval("return inside"), ChunkPosition(L, c.code) + "calling 'GetType' on bad self (expect 'kivobject')");
    EXPECT_EQ(Probe::destroyed, 0);  // the userdata's reference stays until it is finalized
    ExpectReleased();
    ASSERT_EQ(Run("o = nil"), "");
    FullGc();
    EXPECT_EQ(Probe::destroyed, 1);
  }
}

// An object of a class that names Probe as its base, given to a Probe method.
TEST_F(MethodPinTest, AMethodKeepsAnObjectOfADerivedClassAlive) {
  PublishEmptyClass(L, "Derived");
  lua_getfield(L, LUA_REGISTRYINDEX, "Derived");
  const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
  AddBaseClass(L, ref, "Probe");
  luaL_unref(L, LUA_REGISTRYINDEX, ref);
  Probe* derived = new Probe("Derived");
  ASSERT_TRUE(PushObject(L, derived));
  lua_setglobal(L, "o");
  derived->Release();
  ASSERT_EQ(Run("name, dead = getmetatable(NewProbe()).Call(o, function() o.__gc(o) end)"), "");
  EXPECT_EQ(Eval("return name .. ' ' .. dead"), "Derived 0");
  ExpectError("CheckProbe(o)", "bad argument #1 to 'CheckProbe' (Probe expected, got userdata)");
  ASSERT_EQ(Run("o = nil"), "");
  FullGc();
  EXPECT_EQ(Probe::destroyed, 2);  // with the Probe whose method it borrowed
}

// The released userdata is never pushed again, and no second one is made
// while it lives: not in the call, nor after it until the collector has
// finalized it.
TEST_F(MethodPinTest, AnObjectReleasedInACallIsNeverPushedAgain) {
  Probe* probe = new Probe();
  ASSERT_TRUE(PushObject(L, probe));
  lua_setglobal(L, "o");
  WatchDeliveries(L, probe);
  ASSERT_EQ(Run("o:Call(function() o.__gc(o) inspect() end) inspect()"), "");
  EXPECT_EQ(DeliveriesSeen(), (std::vector<std::string>{"awaiting", "not pushed", "awaiting", "not pushed"}));
  EXPECT_EQ(Probe::destroyed, 0);
  // The creator, the released userdata and this one.
  EXPECT_EQ(probe->AddRef(), 3);
  probe->Release();
  ExpectReleased();
  ASSERT_EQ(Run("o = nil"), "");
  FullGc();
  ASSERT_EQ(Run("inspect()"), "");
  EXPECT_EQ(DeliveriesSeen(), (std::vector<std::string>{"awaiting", "not pushed", "awaiting", "not pushed",
                                                        "not awaiting", "pushed"}));
  ASSERT_EQ(Run("collectgarbage() collectgarbage()"), "");  // the userdata that push made
  EXPECT_EQ(probe->Release(), 0);
  EXPECT_EQ(Probe::destroyed, 1);
}

// A finalizer's error leaves the method by a Lua error after the __gc (a
// warning in 5.4, and the method returns): the object goes once, when the
// collector finalizes the userdata or the state closes.
TEST_F(MethodPinTest, AnErrorOutOfAMethodAfterTheGcStillReleasesTheObjectOnce) {
  struct Ending {
    const char* name;
    const char* code;  // "": the state is closed
    bool collects;     // the userdata is finalized before the close
  };
  const Ending endings[] = {
      {"collected", "o = nil collectgarbage()", true},
      {"a later __gc", "o.__gc(o)", false},
      {"state closed", "", false},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    TearDown();
    SetUp();
    ASSERT_EQ(Run("o = NewProbe() setmetatable({}, {__gc = function() o.__gc(o) error('late', 0) end}) "
                  "ok, message = pcall(o.Collect, o)"),
              "");
    EXPECT_EQ(Eval("return tostring(ok) .. ': ' .. tostring(message)"),
              kFinalizerErrorsWarn ? "true: Probe" : "false: error in __gc metamethod (late)");
    EXPECT_EQ(warnings.Take(),
              kFinalizerErrorsWarn ? std::vector<std::string>{"error in __gc (late)"}
                                   : std::vector<std::string>{});
    EXPECT_EQ(Probe::destroyed, 0);  // the userdata keeps it until it is finalized
    ExpectReleased();
    if (ending.code[0] != '\0') {
      ASSERT_EQ(Run(ending.code), "");
      FullGc();
      EXPECT_EQ(Probe::destroyed, ending.collects ? 1 : 0);
    }
    lua_close(L);
    L = nullptr;
    EXPECT_EQ(Probe::destroyed, 1);
  }
}

// An error out of a method on a live object leaves nothing behind: a later
// __gc releases it at once for the script, and the collector frees it.
TEST_F(MethodPinTest, AGcAfterAMethodLeftByAnErrorReleasesAtOnce) {
  struct Case {
    const char* code;
    bool positioned;  // the error starts with the position of the call
    const char* error;
    std::vector<std::string> warnings;
  };
  const char* const kLate = kFinalizerErrorsWarn ? "error in __gc (late)" : "error in __gc metamethod (late)";
  const Case cases[] = {
      {"o:Call(function() error('boom', 0) end)", false, "boom", {}},
      {"o:Call(5)", true, "bad argument #1 to 'Call' (function expected, got number)", {}},
      {"o:Call(function() setmetatable({}, {__gc = function() error('late', 0) end}) o:Collect() end)", false,
       kFinalizerErrorsWarn ? "" : kLate,
       kFinalizerErrorsWarn ? std::vector<std::string>{kLate} : std::vector<std::string>{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Probe::destroyed = 0;
    ASSERT_EQ(Run("o = NewProbe()"), "");
    const std::string error = Run(c.code);
    EXPECT_EQ(error, (c.positioned ? ChunkPosition(L, c.code) : std::string()) + c.error);
    EXPECT_EQ(warnings.Take(), c.warnings);
    EXPECT_EQ(Eval("return select('#', o:Call(print)) .. ' ' .. o:Hello()"), "2 hello");  // still usable
    ASSERT_EQ(Run("o.__gc(o)"), "");
    ExpectReleased();
    EXPECT_EQ(Probe::destroyed, 0);
    ASSERT_EQ(Run("o = nil"), "");
    FullGc();
    EXPECT_EQ(Probe::destroyed, 1);
  }
}

// A method left by an error in a coroutine leaves nothing behind either: the
// __gc from the main thread releases at once, the collector frees it once.
TEST_F(MethodPinTest, AMethodLeftByAnErrorInACoroutineReleasesOnce) {
  ASSERT_EQ(Run("o = NewProbe() co = coroutine.create(function() o:Call(function() error('boom', 0) end) end) "
                "ok, message = coroutine.resume(co) o.__gc(o)"),
            "");
  EXPECT_EQ(Eval("return tostring(ok) .. ': ' .. message"), "false: boom");
  ExpectReleased();
  ASSERT_EQ(Run("o, co = nil, nil"), "");
  FullGc();
  EXPECT_EQ(Probe::destroyed, 1);
}

// A method's argument numbers, names in errors and results are its own.
TEST_F(MethodPinTest, MethodsKeepTheirArgumentsErrorsAndResults) {
  ASSERT_EQ(Run("o = NewProbe()"), "");
  struct Case {
    const char* code;
    const char* error;
  };
  const Case cases[] = {
      {"o.Call()", "bad argument #1 to 'Call' (Probe expected, got no value)"},
      {"o.Call(5)", "bad argument #1 to 'Call' (Probe expected, got number)"},
      {"o.Call(io.stdout, print)", "bad argument #1 to 'Call' (Probe expected, got userdata)"},
      {"o:Call()", "bad argument #1 to 'Call' (function expected, got no value)"},
      {"o.Call(o, {})", "bad argument #2 to 'Call' (function expected, got table)"},
      {"local m = o.Collect m(nil)", "bad argument #1 to 'm' (Probe expected, got nil)"},
  };
  for (const Case& c : cases) ExpectError(c.code, c.error);
  EXPECT_EQ(Eval("return select('#', o:Call(print)) .. ' ' .. table.concat({o:Collect()}, ' ')"), "2 Probe 0");
  EXPECT_EQ(Eval("return o:Hello() .. ' ' .. o:GetType()"), "hello Probe");
  EXPECT_EQ(Probe::destroyed, 0);
}

// The same under a collector that runs at almost every allocation.
TEST_F(MethodPinTest, MethodsHoldTheirObjectsUnderAnAggressiveCollector) {
  lua_gc(L, LUA_GCSETPAUSE, 0);
  lua_gc(L, LUA_GCSETSTEPMUL, 1000);
  ASSERT_EQ(Run("for i = 1, 200 do local p = NewProbe() "
                "local name, dead = p:Call(function() p.__gc(p) local t = {} for j = 1, 20 do t[j] = {j} end end) "
                "assert(name == 'Probe') "
                "local q = NewProbe() pcall(q.Call, q, function() q.__gc(q) error('x') end) end"),
            "");
  FullGc();
  EXPECT_EQ(Probe::destroyed, 400);
}

}  // namespace
