// Strict mode (TAMOIPC_STRICT, read when the transport opens): each request
// cancelled because its object was collected is reported on the debugger
// output; every other end of a request, and every run without the setting,
// writes nothing.
#include "tests/module/ModuleFixture.h"

#include "tests/kivipc/ScopedEnv.h"
#include "tests/support/WarningLog.h"

#include <string>
#include <vector>

namespace {

std::string CollectedReport(const std::string& escapedName, int id, const std::string& cutMark = "") {
  return "request \"" + escapedName + "\"" + cutMark + " (id " + std::to_string(id) +
         ") was cancelled: its object was collected while the request was pending; keep the "
         "object in a global or in a table that one holds";
}

// Each script sends one request as `r` and ends it its own way; `collected`
// says whether that is a cancellation by collection.
struct Ending {
  const char* name;
  const char* script;
  bool collected;
};

const Ending kEndings[] = {
    {"the collector finalizes the object",
     "local r = IPC.CreateObject() assert(r:Request('q')) r = nil collectgarbage()", true},
    {"the script calls its __gc",
     "local r = IPC.CreateObject() assert(r:Request('q')) getmetatable(r).__gc(r)", true},
    {"Abort", "r = IPC.CreateObject() assert(r:Request('q')) r:Abort()", false},
    {"the next Request", "r = IPC.CreateObject() assert(r:Request('q')) assert(r:Request('next'))",
     false},
    {"the state closes", "r = IPC.CreateObject() assert(r:Request('q'))", false},
};

// Lua 5.4 only: with the smallest step size each collectgarbage("step") is
// one step of the collector; steps until the object in `watch` has been found
// unreachable, then leaves the collector stopped, the finalizer not yet run.
const char kStepUntilUnreachable[] = R"lua(
  collectgarbage("stop")
  collectgarbage("incremental", 0, 0, 1)
  local steps = 0
  while watch[1] ~= nil and steps < 100000 do
    collectgarbage("step")
    steps = steps + 1
  end
  collectgarbage("incremental", 0, 0, 13)
  assert(watch[1] == nil, "never found unreachable")
)lua";

class StrictModeTest : public ModuleTest {};

TEST_F(StrictModeTest, OnlyACancelByCollectionIsReported) {
  ScopedEnv strict("TAMOIPC_STRICT", "1");
  for (const Ending& ending : kEndings) {
    SCOPED_TRACE(ending.name);
    const size_t reportsBefore = DebugOutput().size();
    ScriptState& s = Load();
    ASSERT_EQ(s.Run(ending.script), "");
    const int id = FakeChannel::GetStats().sent.empty() ? 0 : FakeChannel::GetStats().sent.front().id;
    states.clear();  // closes the state: what is still pending ends with it
    std::vector<std::string> reports = DebugOutput();
    reports.erase(reports.begin(), reports.begin() + static_cast<long>(reportsBefore));
    EXPECT_EQ(reports, ending.collected ? std::vector<std::string>{CollectedReport("q", id)}
                                        : std::vector<std::string>{});
    FakeChannel::Reset();
  }
}

TEST_F(StrictModeTest, OnlyASettingOtherThanEmptyOrZeroTurnsItOn) {
  struct Setting {
    const char* value;  // null: unset
    bool on;
  };
  const Setting settings[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}};
  for (const Setting& setting : settings) {
    SCOPED_TRACE(setting.value != nullptr ? setting.value : "(unset)");
    const size_t reportsBefore = DebugOutput().size();
    {
      ScopedEnv strict("TAMOIPC_STRICT", setting.value);
      ScriptState& s = Load();
      ASSERT_EQ(s.Run(kEndings[0].script), "");
      states.clear();
    }
    std::vector<std::string> reports = DebugOutput();
    reports.erase(reports.begin(), reports.begin() + static_cast<long>(reportsBefore));
    EXPECT_EQ(reports, setting.on ? std::vector<std::string>{CollectedReport("q", LastId())}
                                  : std::vector<std::string>{});
    FakeChannel::Reset();
  }
}

// The setting is read when the transport opens: a change while it is open
// waits for the next opening.
TEST_F(StrictModeTest, TheSettingIsReadWhenTheTransportOpens) {
  ScriptState& s = Load();
  {
    ScopedEnv strict("TAMOIPC_STRICT", "1");
    ASSERT_EQ(s.Run(kEndings[0].script), "");
  }
  EXPECT_EQ(DebugOutput(), std::vector<std::string>{});
  states.clear();
}

// An answer that comes while the object waits for its finalizer: in 5.3 the
// collection stopped at a failing finalizer that ran before the object's; 5.4
// never stops there, so the collector is stepped, one step a call, until the
// object has been found unreachable (out of a weak table), then stopped.
// It is reported once, not again when the finalizer runs.
TEST_F(StrictModeTest, AnAnswerForAnObjectAwaitingItsFinalizerIsReportedOnce) {
  ScopedEnv strict("TAMOIPC_STRICT", "1");
  ScriptState& s = Load();
  ASSERT_EQ(s.Run(R"lua(
    local r = IPC.CreateObject()
    r.OnResponse = function() answered = true end
    assert(r:Request("q"))
    watch = setmetatable({ r }, { __mode = "v" })
    r = nil
  )lua"), "");
  ASSERT_EQ(s.Run(kFinalizerErrorsWarn ? kStepUntilUnreachable : R"lua(
    setmetatable({}, {__gc = function() error("stop", 0) end})
    assert(select(2, pcall(collectgarbage)) == "error in __gc metamethod (stop)")
    assert(watch[1] == nil)
  )lua"), "");
  const int id = LastId();
  ASSERT_TRUE(Respond(id, "1"));
  EXPECT_FALSE(Manager().IsPending(id));
  ASSERT_EQ(s.Run("collectgarbage('restart') collectgarbage() collectgarbage()"), "");
  EXPECT_EQ(s.Show("answered"), "nil");
  EXPECT_EQ(DebugOutput(), std::vector<std::string>{CollectedReport("q", id)});
}

// Names are escaped as the trace escapes them, and cut after 200 bytes with a mark.
TEST_F(StrictModeTest, TheReportEscapesTheName) {
  ScopedEnv strict("TAMOIPC_STRICT", "1");
  ScriptState& s = Load();
  ASSERT_EQ(s.Run("local r = IPC.CreateObject() assert(r:Request('a\\n\"b\\\\\\1\\200' .. "
                  "string.rep('x', 300))) r = nil collectgarbage()"),
            "");
  EXPECT_EQ(DebugOutput(), std::vector<std::string>{CollectedReport(
                               "a\\x0a\\x22b\\x5c\\x01\\xc8" + std::string(193, 'x'), LastId(), "...")});
}

}  // namespace
