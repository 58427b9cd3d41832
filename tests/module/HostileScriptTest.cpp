// Whatever a script does to the class metatable (removing or replacing __gc,
// __index, __newindex or GetType, debug.setmetatable on objects or on foreign
// userdata) and whenever it releases an object, the module touches no freed
// memory, raises nothing into the host and gives each request at most one
// outcome. The sanitizer builds run these cases with leak checks.
#include "tests/module/ModuleFixture.h"

#include <string>
#include <vector>

namespace {

// r sends "q"; its callbacks note what reaches them in `got`.
const char kPrelude[] = R"(
  got = {}
  function note(what) got[#got + 1] = what end
  r = IPC.CreateObject()
  mt = getmetatable(r)
  r.OnResponse = function(self) note('answer ' .. tostring(self:GetData())) end
  r.OnTimeout = function() note('timeout') end
  assert(r:Request('q'))
)";

const char kCollect[] = " collectgarbage() collectgarbage() ";

struct Case {
  const char* name;
  std::string script;    // run after the prelude, before the outcome
  bool pending;          // whether q is still pending after the script
  bool timeout;          // the outcome is q's time-out rather than its answer "1"
  const char* got;       // show(got) once the outcome has come
};

class HostileScriptTest : public ModuleTest {
 protected:
  void RunCase(const Case& c) {
    SCOPED_TRACE(c.name);
    ScriptState& s = Load();
    ASSERT_EQ(s.Run(kPrelude), "");
    const int id = LastId();
    ASSERT_EQ(s.Run(c.script), "");
    EXPECT_EQ(Manager().IsPending(id), c.pending);
    if (c.timeout) {
      FireTimeout(id);
    } else {
      ASSERT_TRUE(Respond(id, "1"));
    }
    EXPECT_EQ(s.Show("got"), c.got);
    EXPECT_EQ(s.Run(kCollect), "");
    states.clear();  // the state's close releases what Lua never finalized
    EXPECT_EQ(DebugOutput(), std::vector<std::string>{});
    FakeChannel::Reset();
  }
};

TEST_F(HostileScriptTest, EditsOfTheClassMetatableTouchNoFreedMemory) {
  const Case cases[] = {
      {"__gc removed, the object dropped before the answer", std::string("mt.__gc = nil r = nil") + kCollect, true,
       false, "{}"},
      {"__gc removed, the object dropped before its time-out", std::string("mt.__gc = nil r = nil") + kCollect, true,
       true, "{}"},
      {"__gc replaced by one that calls it, the object dropped",
       std::string("local gc = mt.__gc mt.__gc = function(u) gc(u) end r = nil") + kCollect, false, false, "{}"},
      {"__gc replaced by one that does not call it, the object dropped",
       std::string("mt.__gc = function() note('gc') end r = nil") + kCollect, true, false, "{1=\"gc\"}"},
      {"__gc removed, the object kept until the state closes", "mt.__gc = nil", true, false, "{1=\"answer 1\"}"},
      {"__gc removed and the object dropped in its callback",
       std::string("r.OnResponse = function() note('answer') mt.__gc = nil r = nil") + kCollect + "end", true,
       false, "{1=\"answer\"}"},
      {"__gc replaced in its callback, the object dropped",
       std::string("r.OnResponse = function() note('answer') mt.__gc = function() end r = nil") + kCollect + "end",
       true, false, "{1=\"answer\"}"},
      {"__index replaced",
       "mt.__index = function(u, k) if k == 'OnResponse' then return function() note('by __index') end end end",
       true, false, "{1=\"by __index\"}"},
      {"__newindex replaced", "mt.__newindex = function() error('no fields', 0) end note(select(2, pcall(function() r.x = 1 end)))",
       true, false, "{1=\"no fields\",2=\"answer 1\"}"},
      {"GetType replaced", "mt.GetType = function() return 'other' end note(r:GetType())", true, false,
       "{1=\"other\",2=\"answer 1\"}"},
      {"debug.setmetatable of the object to nil, the object dropped",
       std::string("debug.setmetatable(r, nil) r = nil") + kCollect, true, false, "{}"},
      {"a foreign userdata given the class metatable",
       "local own = getmetatable(io.stdout) debug.setmetatable(io.stdout, mt) "
       "note(select(2, pcall(mt.Abort, io.stdout))) mt.__gc(io.stdout) debug.setmetatable(io.stdout, own)",
       true, false, "{1=\"bad argument #1 to '?' (IPCRequest expected, got userdata)\",2=\"answer 1\"}"},
      {"a method left by an error in a coroutine, then __gc from the main thread",
       "note(select(2, coroutine.resume(coroutine.create(function() r:Request({}) end)))) mt.__gc(r)", false,
       false, "{1=\"test:1: bad argument #1 to 'Request' (string expected, got table)\"}"},
  };
  for (const Case& c : cases) RunCase(c);
}

// A finalizer that re-arms itself at every collection until it runs while an
// answer is being delivered (the delivery holds the answer's packet), then
// calls release(). Under these settings each allocation runs a whole cycle;
// the settings go back to the defaults once it has run.
const char kReleaseInTheDelivery[] = R"(
  function arm(release)
    setmetatable({}, {__gc = function()
      if packets() == 0 then return arm(release) end
      collectgarbage('setpause', 200) collectgarbage('setstepmul', 200)
      release()
    end})
  end
  collectgarbage('setpause', 0)
  collectgarbage('setstepmul', 1000000)
  collectgarbage()  -- the settings hold from the next cycle on
)";

int LivePackets(lua_State* L) {
  lua_pushinteger(L, FakeChannel::GetStats().livePackets);
  return 1;
}

const std::string kLargeAnswer = "\"" + std::string(2048, 'a') + "\"";

// A release by a finalizer that the collection step after an answer runs is
// silent, as for a collected object; a waiting IPC.Call is resumed as a
// cancelled call, and one whose coroutine has moved on is dropped without a
// report.
TEST_F(HostileScriptTest, AReleaseDuringTheCollectionStepEndsTheOutcomeSilently) {
  struct StepCase {
    const char* name;
    const char* script;  // sends the request last
    const char* got;
  };
  const StepCase cases[] = {
      {"OnResponse",
       "r = IPC.CreateObject() r.OnResponse = function() note('answer') end "
       "arm(function() getmetatable(r).__gc(r) end) assert(r:Request('big'))",
       "{}"},
      {"a waiting IPC.Call",
       "d = IPC.CreateObject() "
       "arm(function() for _, u in pairs(getmetatable(d).__kivuserdata) do "
       "if type(u) == 'userdata' and u ~= d then getmetatable(d).__gc(u) end end end) "
       "coroutine.wrap(function() local value, why = IPC.Call('big') note(tostring(value) .. ' ' .. why) end)()",
       "{1=\"nil cancelled\"}"},
      {"an IPC.Call whose coroutine has ended",
       "d = IPC.CreateObject() "
       "arm(function() for _, u in pairs(getmetatable(d).__kivuserdata) do "
       "if type(u) == 'userdata' and u ~= d then getmetatable(d).__gc(u) end end end) "
       "co = coroutine.create(function() note((IPC.Call('big'))) end) "
       "coroutine.resume(co) coroutine.resume(co, 'resumed by the script')",
       "{1=\"resumed by the script\"}"},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptState& s = Load();
    lua_register(s.L(), "packets", LivePackets);
    ASSERT_EQ(s.Run("got = {} function note(what) got[#got + 1] = what end"), "");
    ASSERT_EQ(s.Run(kReleaseInTheDelivery), "");
    ASSERT_EQ(s.Run(c.script), "");
    ASSERT_TRUE(Respond(LastId(), kLargeAnswer));
    EXPECT_EQ(s.Show("got"), c.got);
    states.clear();
    EXPECT_EQ(DebugOutput(), std::vector<std::string>{});
    FakeChannel::Reset();
  }
}

// A stopped collector stays stopped through 2 KiB answers; the script's own
// collectgarbage() then runs the finalizers.
TEST_F(HostileScriptTest, AStoppedCollectorTakesNoStepForTheAnswers) {
  ScriptState& s = Load();
  ASSERT_EQ(s.Run("collectgarbage('stop') finalized, answers = 0, 0 "
                  "for i = 1, 100 do setmetatable({}, {__gc = function() finalized = finalized + 1 end}) end "
                  "r = IPC.CreateObject() "
                  "r.OnResponse = function(self) answers = answers + 1 assert(self:Request('q')) end "
                  "assert(r:Request('q'))"),
            "");
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(Respond(LastId(), kLargeAnswer));
  EXPECT_EQ(s.Show("{answers, finalized, collectgarbage('isrunning')}"), "{1=20,2=0,3=false}");
  ASSERT_EQ(s.Run("collectgarbage()"), "");
  EXPECT_EQ(s.Show("finalized"), "100");
  EXPECT_EQ(DebugOutput(), std::vector<std::string>{});
}

}  // namespace
