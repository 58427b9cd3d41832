// The one-call delivery of an object's callback against the three-step form it
// replaces (field look-up, argument push, protected call): for every kind of
// field and failure, the same result, the same reports in the same order, the
// same effects of the script, and the stack left as found.
#include "LuaFixture.h"
#include "ProbeClass.h"
#include "luabind/LuaCaller.h"
#include "luabind/ObjectBinding.h"
#include "luabind/ObjectCallback.h"
#include "luabind/ObjectField.h"

#include <string>
#include <vector>

namespace {

struct CallbackCase {
  const char* name;
  const char* setup;  // run before each delivery; resets `log`
};

const CallbackCase kCases[] = {
    {"function", "log = {} o.OnTimeout = function(self, x) log[#log + 1] = tostring(self == o) .. tostring(x) end"},
    {"function_with_results", "log = {} o.OnTimeout = function() log[1] = 'ran' return 1, 2, 3 end"},
    {"nil_field", "log = {} o.OnTimeout = nil"},
    {"raises_text", "log = {} o.OnTimeout = function() log[1] = 'ran' error('late') end"},
    {"raises_table", "log = {} o.OnTimeout = function() error({}) end"},
    {"raises_nil", "log = {} o.OnTimeout = function() error() end"},
    {"number_field", "log = {} o.OnTimeout = 5"},
    {"callable_table",
     "log = {} o.OnTimeout = setmetatable({}, {__call = function(t, self) log[1] = tostring(self == o) end})"},
    {"yields_outside_a_coroutine", "log = {} o.OnTimeout = function() coroutine.yield() end"},
    {"index_raises",
     "log = {} getmetatable(o).__index = function(t, k) log[#log + 1] = k error('no reads', 0) end"},
    {"index_gives_nil", "log = {} getmetatable(o).__index = function(t, k) log[#log + 1] = k end"},
    {"index_gives_function",
     "log = {} getmetatable(o).__index = function(t, k) return function() log[#log + 1] = 'via ' .. k end end"},
    {"class_broken", "log = {} getmetatable(o).__kivuserdata = 5"},
};

struct Outcome {
  bool result;
  std::vector<std::string> reports;
  std::string log;
  int top;
};

class ObjectCallbackTest : public ProbeObjectFixture,
                           public ::testing::WithParamInterface<CallbackCase> {
 protected:

  template <typename Deliver>
  Outcome Run(Deliver deliver) {
    EXPECT_EQ(LuaFixture::Run(GetParam().setup), "");
    reports.clear();
    lua_pushstring(L, "host value");  // the host's own values stay
    Outcome outcome;
    outcome.result = deliver();
    outcome.top = lua_gettop(L);
    lua_settop(L, 0);
    outcome.reports = reports;
    outcome.log = Eval("return table.concat(log, ',')");
    return outcome;
  }
};

TEST_P(ObjectCallbackTest, OneCallDoesWhatTheThreeStepsDo) {
  const Outcome threeSteps = Run([&] {
    LuaCaller caller(GetObjectField(L, probe, "OnTimeout"));
    caller.PushArg(probe);
    return caller.CallFunction();
  });
  const Outcome oneCall = Run([&] { return CallObjectCallback(L, probe, "OnTimeout"); });
  EXPECT_EQ(oneCall.result, threeSteps.result);
  EXPECT_EQ(oneCall.reports, threeSteps.reports);
  EXPECT_EQ(oneCall.log, threeSteps.log);
  EXPECT_EQ(oneCall.top, 1);
  EXPECT_EQ(threeSteps.top, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, ObjectCallbackTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The cases above do differ from one another, so the comparison has teeth.
TEST_F(ProbeObjectFixture, ObjectCallbackReportsWhatItMeets) {
  ASSERT_EQ(Run("o.OnTimeout = function(self) seen = (self == o) end"), "");
  EXPECT_TRUE(CallObjectCallback(L, probe, "OnTimeout"));
  EXPECT_EQ(Eval("return seen"), "true");
  ASSERT_EQ(Run("o.OnTimeout = nil"), "");
  EXPECT_FALSE(CallObjectCallback(L, probe, "OnTimeout"));
  ASSERT_EQ(Run("o.OnTimeout = function() error('late', 0) end"), "");
  EXPECT_FALSE(CallObjectCallback(L, probe, "OnTimeout"));
  EXPECT_EQ(reports, (std::vector<std::string>{"LuaCaller::CallFunction, PushObject fail.", "late"}));
  EXPECT_EQ(lua_gettop(L), 0);
}

}  // namespace
