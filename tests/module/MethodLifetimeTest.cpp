// A request object lives through each of its method calls: a finalizer that
// calls the object's __gc while GetData reads the answer or while Request
// turns a number name into text releases it at once for the script (its
// pending request ends), and the object goes when its userdata is collected.
#include "tests/module/ModuleFixture.h"

#include <string>
#include <vector>

namespace {

std::vector<std::string> recorded;

int Record(lua_State* L) {
  recorded.emplace_back(luaL_checkstring(L, 1));
  return 0;
}

// state(): the transport's view of the object, "pending P, packets K".
int State(lua_State* L) {
  const std::string text = "pending " + std::to_string(IPCManager::Instance().GetPendingCount()) + ", packets " +
                           std::to_string(FakeChannel::GetStats().livePackets);
  lua_pushstring(L, text.c_str());
  return 1;
}

// A finalizer that re-arms itself on every collection and, once it runs in the
// middle of `method` on r (found on the stack), calls r's __gc and records the
// transport's view of r then. The collector runs a whole cycle at every step
// from the first step after kGcInTheMiddle on, so each allocation that steps
// it runs the finalizer.
const char kGcInTheMiddle[] = R"(
  function arm(method)
    setmetatable({}, {__gc = function()
      for level = 2, 100 do
        local info = debug.getinfo(level, "f")
        if info == nil then break end
        if info.func == method then
          getmetatable(r).__gc(r)
          record("in the call: " .. state())
          return
        end
      end
      arm(method)
    end})
  end
  collectgarbage("setpause", 0)
  collectgarbage("setstepmul", 1000000)
  collectgarbage()  -- the next cycle starts at the next step
)";

class MethodLifetimeTest : public ModuleTest {
 protected:
  ScriptState& LoadWithHelpers() {
    recorded.clear();
    ScriptState& s = Load();
    lua_register(s.L(), "record", Record);
    lua_register(s.L(), "state", State);
    EXPECT_EQ(s.Run(kGcInTheMiddle), "");
    return s;
  }
  // What every call on a released r gives, and that r stays inert.
  static void ExpectReleased(ScriptState& s) {
    EXPECT_EQ(s.Run("r:GetData()"), "test:1: calling 'GetData' on bad self (IPCRequest expected, got userdata)");
    EXPECT_EQ(s.Run("r:Request('q')"), "test:1: calling 'Request' on bad self (IPCRequest expected, got userdata)");
    EXPECT_EQ(s.Run("r:Abort()"), "test:1: calling 'Abort' on bad self (IPCRequest expected, got userdata)");
    EXPECT_EQ(s.Run("r:GetType()"), "test:1: calling 'GetType' on bad self (expect 'kivobject')");
  }
};

TEST_F(MethodLifetimeTest, AGcDuringGetDataReleasesTheObjectWhenTheReadEnds) {
  ScriptState& s = LoadWithHelpers();
  ASSERT_EQ(s.Run("r = IPC.CreateObject() r.OnResponse = function() end assert(r:Request('q'))"), "");
  // Large enough that the reader allocates many times.
  std::string answer = "[";
  for (int i = 1; i <= 300; ++i) answer += (i > 1 ? ", \"item " : "\"item ") + std::to_string(i) + "\"";
  answer += "]";
  ASSERT_TRUE(Respond(LastId(), answer));
  // A second request is pending while GetData runs: the object's release
  // cancels it.
  ASSERT_EQ(s.Run("assert(r:Request('second'))"), "");
  const int second = LastId();
  ASSERT_EQ(s.Run(R"(
    arm(r.GetData)
    local data = r:GetData()
    record("read " .. #data .. ": " .. data[1] .. ", " .. data[300])
    record("after the call: " .. state())
  )"),
            "");
  EXPECT_EQ(recorded, (std::vector<std::string>{"in the call: pending 0, packets 1", "read 300: item 1, item 300",
                                                "after the call: pending 0, packets 1"}));
  EXPECT_FALSE(Manager().IsPending(second));
  ExpectReleased(s);
  // The answer's block goes with the object, when the collector finalizes r.
  ASSERT_EQ(s.Run("collectgarbage('setpause', 200) collectgarbage('setstepmul', 200) r = nil collectgarbage()"), "");
  EXPECT_EQ(FakeChannel::GetStats().livePackets, 0);
  EXPECT_EQ(DebugOutput(), std::vector<std::string>{});
}

TEST_F(MethodLifetimeTest, AGcWhileRequestConvertsItsNameReleasesTheObjectWhenTheSendEnds) {
  ScriptState& s = LoadWithHelpers();
  const int sendsBefore = FakeChannel::GetStats().sends;
  ASSERT_EQ(s.Run(R"(
    r = IPC.CreateObject()
    r.OnResponse = function() record("OnResponse") end
    arm(r.Request)
    record("sent " .. tostring(r:Request(12345, { 1, 2 })))
    record("after the call: " .. state())
  )"),
            "");
  EXPECT_EQ(recorded, (std::vector<std::string>{"in the call: pending 0, packets 0", "sent true",
                                                "after the call: pending 0, packets 0"}));
  // It was sent by the object that still lived, then cancelled as the
  // request of a released object.
  EXPECT_EQ(FakeChannel::GetStats().sends, sendsBefore + 1);
  EXPECT_FALSE(Manager().IsPending(LastId()));
  ExpectReleased(s);
  // An answer that comes anyway is dropped silently.
  ASSERT_TRUE(Respond(LastId(), "1"));
  EXPECT_EQ(recorded.size(), 3u);
  EXPECT_EQ(DebugOutput(), std::vector<std::string>{});
}

}  // namespace
