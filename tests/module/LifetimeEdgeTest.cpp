// The edges of an object's and a state's life: an outcome that arrives while a
// dropped object's userdata waits for its finalizer, or just before the
// collector finds it, finalizers that use the module while the state closes,
// and a channel that cannot be opened.
#include "tests/module/ModuleFixture.h"

#include "tests/support/RefusedAllocation.h"

#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace {

// What the scripts below record through record(text), kept outside the state
// so that it survives lua_close.
std::vector<std::string> recorded;

int Record(lua_State* L) {
  recorded.emplace_back(luaL_checkstring(L, 1));
  return 0;
}

// deliver(id): hands a response for `id` to the manager at once, as the window
// procedure does, from wherever the script calls it (a finalizer, say).
int Deliver(lua_State* L) {
  SharePacket packet;
  std::memset(&packet, 0, sizeof(packet));
  packet.requestId = static_cast<int32_t>(luaL_checkinteger(L, 1));
  packet.data = "1";
  packet.length = 1;
  IPCManager::Instance().Dispatch(&packet);
  return 0;
}

// fire_timeout(id): the request's deadline passes and the manager's timer
// procedure runs at once.
int FireTimeoutNow(lua_State* L) {
  IPCManager::Instance().MakeDue(static_cast<int>(luaL_checkinteger(L, 1)));
  IPCTimerProc(IPCManager::Instance().GetWindow(), WM_TIMER, IPC_TICK_TIMER_ID, 0);
  return 0;
}

class LifetimeEdgeTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    recorded.clear();
  }
  static void AddHelpers(ScriptState& s) {
    lua_register(s.L(), "record", Record);
    lua_register(s.L(), "deliver", Deliver);
  }
};

// Finalizers run in the reverse order of their marking: the sentinel, made after
// the request object, runs first, while the object's userdata is already out of
// the weak cache and still waits for its own finalizer.
TEST_F(LifetimeEdgeTest, AnOutcomeForADroppedObjectAwaitingFinalizationIsCancelledSilently) {
  for (const char* deliver : {"deliver(id)", "fire_timeout(id)"}) {
    SCOPED_TRACE(deliver);
    ScriptState& s = Load();
    AddHelpers(s);
    lua_register(s.L(), "fire_timeout", FireTimeoutNow);
    ASSERT_EQ(s.Run(R"(
      local r = IPC.CreateObject()
      r.OnResponse = function() record("OnResponse") end
      r.OnTimeout = function() record("OnTimeout") end
      assert(r:Request("q"))
    )"), "");
    const int id = LastId();
    ASSERT_TRUE(Manager().IsPending(id));
    lua_pushinteger(s.L(), id);
    lua_setglobal(s.L(), "id");
    ASSERT_EQ(s.Run(std::string("setmetatable({}, {__gc = function() ") + deliver +
                    " end}) collectgarbage() collectgarbage()"),
              "");
    EXPECT_EQ(recorded, std::vector<std::string>{});
    EXPECT_EQ(DebugOutput(), std::vector<std::string>{});
    EXPECT_FALSE(Manager().IsPending(id));
    states.clear();
  }
}

TEST_F(LifetimeEdgeTest, NoSecondUserdataIsMadeForAnObjectAwaitingFinalization) {
  ScriptState& s = Load();
  AddHelpers(s);
  // The callback of a request that a finalizer delivers is looked up on the
  // object; before its finalizer the object must not come back as a new,
  // empty userdata (its fields would be gone and its finalizer would run twice).
  ASSERT_EQ(s.Run(R"(
    local r = IPC.CreateObject()
    r.OnResponse = function() record("OnResponse") end
    assert(r:Request("q"))
    setmetatable({}, {__gc = function() deliver(1) end})
    r = nil
    collectgarbage()
    collectgarbage()
    local alive = 0
    for _, v in pairs(getmetatable(IPC.CreateObject()).__kivuserdata) do
      if type(v) == "userdata" then alive = alive + 1 end
    end
    record("cached userdata: " .. alive)
  )"), "");
  EXPECT_EQ(recorded, std::vector<std::string>{"cached userdata: 1"});
  EXPECT_EQ(DebugOutput(), std::vector<std::string>{});
}

// A dropped object whose userdata the collector has not yet found unreachable
// when its outcome comes, under a collector that runs a whole cycle at every
// step: the delivery's own allocations (its note of the answer's size to the
// collector, the look-up of the callback) would find it and run its finalizer
// in the middle of the delivery. The delivery holds it from its first step, so
// the callback gets the outcome, once and without a report; the object goes
// with the next collection.
TEST_F(LifetimeEdgeTest, AnObjectDroppedJustBeforeItsOutcomeIsNotCollectedDuringTheDelivery) {
  struct Case {
    const char* name;
    std::string answer;  // "" for a time-out
    const char* callback;
  };
  const Case cases[] = {
      {"a short answer", "1", "OnResponse"},
      {"an answer the collector is told of", std::string(4096, '7'), "OnResponse"},
      {"a time-out", "", "OnTimeout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorded.clear();
    ScriptState& s = Load();
    AddHelpers(s);
    // The last collection before the drop leaves the collector at its pause
    // with a debt: the next step starts a cycle and, at this step size, ends it.
    ASSERT_EQ(s.Run(R"(
      local r = IPC.CreateObject()
      r.OnResponse = function() record("OnResponse") end
      r.OnTimeout = function() record("OnTimeout") end
      assert(r:Request("q"))
      weak = setmetatable({ r }, { __mode = "v" })
      collectgarbage("setpause", 0)
      collectgarbage("setstepmul", 1000000)
      collectgarbage()
      r = nil
    )"), "");
    const int id = LastId();
    ASSERT_TRUE(Manager().IsPending(id));
    if (c.answer.empty()) {
      FireTimeout(id);
    } else {
      ASSERT_TRUE(Respond(id, c.answer));
    }
    ASSERT_EQ(s.Run(R"(
      collectgarbage("setpause", 200)
      collectgarbage("setstepmul", 200)
      collectgarbage()
      record(tostring(weak[1]))
    )"), "");
    EXPECT_EQ(recorded, (std::vector<std::string>{c.callback, "nil"}));
    EXPECT_EQ(DebugOutput(), std::vector<std::string>{});
    EXPECT_FALSE(Manager().IsPending(id));
    states.clear();
  }
}

// Each finalizer makes an object and sends with it while the state closes. The
// one made before the module was loaded runs after the module's own teardown
// of the state; the other runs before it.
const char kFinalizersThatUseTheModule[] = R"(
  function use_module(tag)
    local ok, err = pcall(function()
      local r = IPC.CreateObject()
      r.OnResponse = function() record(tag .. ": OnResponse") end
      record(tag .. ": sent " .. tostring(r:Request("late", {1, 2})))
      keep = r
    end)
    if not ok then record(tag .. ": " .. err) end
  end
)";

TEST_F(LifetimeEdgeTest, FinalizersThatUseTheModuleWhileTheStateClosesLeaveNothingBehind) {
  ScriptState& other = Load();  // keeps the transport up when the first closes
  ScriptState first;
  AddHelpers(first);
  ASSERT_EQ(first.Run(kFinalizersThatUseTheModule), "");
  ASSERT_EQ(first.Run("early = setmetatable({}, {__gc = function() use_module('early') end})"), "");
  ASSERT_EQ(first.Run("assert(require 'TamoIPC' == true)"), "");
  ASSERT_EQ(first.Run("late = setmetatable({}, {__gc = function() use_module('late') end})"), "");
  ASSERT_EQ(Manager().GetAttachedStates(), 2);
  const int sendsBefore = FakeChannel::GetStats().sends;

  first.Close();
  EXPECT_EQ(recorded,
            (std::vector<std::string>{"late: sent true",
                                      "early: test:4: IPC.CreateObject: the Lua state is closing"}));
  EXPECT_EQ(FakeChannel::GetStats().sends, sendsBefore + 1);
  // The object made while closing was released with its state: its request is
  // no longer pending, and the transport stays up for the other state.
  EXPECT_EQ(Manager().GetPendingCount(), 0u);
  EXPECT_EQ(Manager().GetAttachedStates(), 1);
  EXPECT_TRUE(Manager().IsOpen());
  EXPECT_EQ(other.Run("assert(IPC.CreateObject():Request('still'))"), "");
  EXPECT_EQ(DebugOutput(), std::vector<std::string>{});
}

TEST_F(LifetimeEdgeTest, AnObjectReleasedWithItsClosingStateSendsNothingMore) {
  ScriptState& other = Load();
  ScriptState s;
  AddHelpers(s);
  ASSERT_EQ(s.Run(kFinalizersThatUseTheModule), "");
  // `early` runs after the state's teardown and tries the object that `late`
  // made while the state closed.
  ASSERT_EQ(s.Run(R"(
    early = setmetatable({}, {__gc = function()
      record(select(2, pcall(function() return keep:Request("after") end)))
    end})
    assert(require 'TamoIPC' == true)
    late = setmetatable({}, {__gc = function() use_module('late') end})
  )"), "");
  const int sendsBefore = FakeChannel::GetStats().sends;
  s.Close();
  EXPECT_EQ(recorded,
            (std::vector<std::string>{
                "late: sent true",
                "test:3: calling 'Request' on bad self (IPCRequest expected, got userdata)"}));
  EXPECT_EQ(FakeChannel::GetStats().sends, sendsBefore + 1);
  EXPECT_EQ(Manager().GetPendingCount(), 0u);
  EXPECT_EQ(other.Run("assert(IPC.CreateObject():Request('still'))"), "");
}

// The error is raised after the handler that caught the allocation failure has
// ended: a raise from inside it would skip the handler's end and leave the
// exception object behind as the thread's "current" exception.
TEST_F(LifetimeEdgeTest, ALoadWithoutMemoryForItsTablesFailsAndALaterLoadWorks) {
  states.push_back(std::make_unique<ScriptState>());
  ScriptState& s = *states.back();
  lua_getglobal(s.L(), "require");
  lua_pushliteral(s.L(), "TamoIPC");
  int status = LUA_OK;
  {
    RefusedAllocation refused;
    status = lua_pcall(s.L(), 1, 1, 0);
  }
  EXPECT_EQ(status, LUA_ERRRUN);
  EXPECT_EQ(std::string(lua_tostring(s.L(), -1)), "TamoIPC: not enough memory");
  lua_pop(s.L(), 1);
  EXPECT_FALSE(std::current_exception());
  EXPECT_EQ(Manager().GetAttachedStates(), 0);
  EXPECT_EQ(s.Run("assert(require 'TamoIPC' == true) assert(IPC.CreateObject():Request('q'))"), "");
}

TEST_F(LifetimeEdgeTest, AChannelThatCannotBeOpenedIsTriedOncePerLoad) {
  FakeChannel::SetCreateResult(0);
  ScriptState& s = Load();
  EXPECT_FALSE(Manager().IsOpen());
  EXPECT_EQ(FakeChannel::GetStats().creates, 1);
  EXPECT_EQ(s.Run("assert(IPC.CreateObject():Request('q') == false)"), "");
  EXPECT_EQ(s.Run("assert(IPC.CreateObject():Request('q') == false)"), "");
  EXPECT_EQ(FakeChannel::GetStats().creates, 1) << "a request does not open the channel";
  // A later load tries again, once.
  FakeChannel::SetCreateResult(500);
  EXPECT_EQ(s.Run("package.loaded.TamoIPC = nil assert(require 'TamoIPC' == true)"), "");
  EXPECT_EQ(FakeChannel::GetStats().creates, 2);
  EXPECT_TRUE(Manager().IsOpen());
}

}  // namespace
