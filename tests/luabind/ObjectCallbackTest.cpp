// The one-call delivery of an object's callback: for every kind of field and
// failure, the result and the script's effects of the three-step form (field
// look-up, argument push, protected call), its exact reports (the error, the
// callback and its owner, the traceback from where the error was raised), and
// the stack left as found.
#include "LuaFixture.h"
#include "ProbeClass.h"
#include "luabind/LuaCaller.h"
#include "luabind/ObjectBinding.h"
#include "luabind/ObjectCallback.h"
#include "luabind/ObjectField.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using Reports = std::vector<std::string>;

// The owner the table's deliveries name.
const CallbackOwner kProbeOwner{
    [](const void*, char* out, size_t size) { std::snprintf(out, size, "the probe \"o\""); }, nullptr};

struct CallbackCase {
  const char* name;
  const char* setup;  // run as chunk "case" before each delivery; resets `log`
  Reports reports;    // what the one call reports
};

const CallbackCase kCases[] = {
    {"function", "log = {} o.OnTimeout = function(self, x) log[#log + 1] = tostring(self == o) .. tostring(x) end",
     {}},
    {"function_with_results", "log = {} o.OnTimeout = function() log[1] = 'ran' return 1, 2, 3 end", {}},
    {"nil_field", "log = {} o.OnTimeout = nil",
     {"LuaCaller::CallFunction, PushObject fail.\nno OnTimeout for the probe \"o\""}},
    {"raises_text", "log = {} o.OnTimeout = function() log[1] = 'ran' error('late') end",
     {"case:1: late\nin OnTimeout of the probe \"o\"\nstack traceback:\n\t[C]: in function 'error'\n"
      "\tcase:1: in function <case:1>\n\t[C]: in ?"}},
    {"raises_table", "log = {} o.OnTimeout = function() error({}) end",
     {"(error object is a table value)\nin OnTimeout of the probe \"o\"\nstack traceback:\n"
      "\t[C]: in function 'error'\n\tcase:1: in function <case:1>\n\t[C]: in ?"}},
    {"raises_nil", "log = {} o.OnTimeout = function() error() end",
     {"(error object is a nil value)\nin OnTimeout of the probe \"o\"\nstack traceback:\n"
      "\t[C]: in function 'error'\n\tcase:1: in function <case:1>\n\t[C]: in ?"}},
    {"number_field", "log = {} o.OnTimeout = 5",
     {"attempt to call a number value\nin OnTimeout of the probe \"o\"\nstack traceback:\n\t[C]: in ?"}},
    {"callable_table",
     "log = {} o.OnTimeout = setmetatable({}, {__call = function(t, self) log[1] = tostring(self == o) end})", {}},
    {"yields_outside_a_coroutine", "log = {} o.OnTimeout = function() coroutine.yield() end",
     {"attempt to yield from outside a coroutine\nin OnTimeout of the probe \"o\"\nstack traceback:\n"
      "\t[C]: in function 'coroutine.yield'\n\tcase:1: in function <case:1>\n\t[C]: in ?"}},
    {"index_raises", "log = {} getmetatable(o).__index = function(t, k) log[#log + 1] = k error('no reads', 0) end",
     {"no reads\nin OnTimeout of the probe \"o\"\nstack traceback:\n\t[C]: in function 'error'\n"
      "\tcase:1: in function <case:1>\n\t[C]: in ?"}},
    {"index_gives_nil", "log = {} getmetatable(o).__index = function(t, k) log[#log + 1] = k end",
     {"LuaCaller::CallFunction, PushObject fail.\nno OnTimeout for the probe \"o\""}},
    {"index_gives_function",
     "log = {} getmetatable(o).__index = function(t, k) return function() log[#log + 1] = 'via ' .. k end end",
     {}},
    {"class_broken", "log = {} getmetatable(o).__kivuserdata = 5",
     {"attempt to index a number value\nin OnTimeout of the probe \"o\"\nstack traceback:\n\t[C]: in ?"}},
};

void PrintTo(const CallbackCase& c, std::ostream* os) { *os << c.name; }

struct Outcome {
  bool result;
  Reports reports;
  std::string log;
  int top;
};

class ObjectCallbackTest : public ProbeObjectFixture,
                           public ::testing::WithParamInterface<CallbackCase> {
 protected:
  template <typename Deliver>
  Outcome Run(Deliver deliver) {
    const std::string setup = GetParam().setup;
    if (luaL_loadbuffer(L, setup.data(), setup.size(), "=case") != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK) {
      ADD_FAILURE() << lua_tostring(L, -1);
      lua_settop(L, 0);
    }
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

TEST_P(ObjectCallbackTest, OneCallDoesWhatTheThreeStepsDoAndSaysWhere) {
  const Outcome threeSteps = Run([&] {
    LuaCaller caller(GetObjectField(L, probe, "OnTimeout"));
    caller.PushArg(probe);
    return caller.CallFunction();
  });
  const Outcome oneCall = Run([&] { return CallObjectCallback(L, probe, "OnTimeout", &kProbeOwner); });
  EXPECT_EQ(oneCall.result, threeSteps.result);
  EXPECT_EQ(oneCall.result, GetParam().reports.empty());
  EXPECT_EQ(oneCall.reports, GetParam().reports);
  EXPECT_EQ(oneCall.log, threeSteps.log);
  EXPECT_EQ(oneCall.top, 1);
  EXPECT_EQ(threeSteps.top, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, ObjectCallbackTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The cases above do differ from one another, so the comparison has teeth;
// without an owner the reports name the callback alone.
TEST_F(ProbeObjectFixture, ObjectCallbackReportsWhatItMeets) {
  ASSERT_EQ(Run("o.OnTimeout = function(self) seen = (self == o) end"), "");
  EXPECT_TRUE(CallObjectCallback(L, probe, "OnTimeout"));
  EXPECT_EQ(Eval("return seen"), "true");
  ASSERT_EQ(Run("o.OnTimeout = nil"), "");
  EXPECT_FALSE(CallObjectCallback(L, probe, "OnTimeout"));
  ASSERT_EQ(Run("o.OnTimeout = function() error('late', 0) end"), "");
  EXPECT_FALSE(CallObjectCallback(L, probe, "OnTimeout"));
  EXPECT_EQ(reports, (Reports{"LuaCaller::CallFunction, PushObject fail.\nno OnTimeout",
                              "late\nin OnTimeout\nstack traceback:\n\t[C]: in function 'error'\n"
                              "\t[string \"o.OnTimeout = function() error('late', 0) end...\"]:1: in function "
                              "<[string \"o.OnTimeout = function() error('late', 0) end...\"]:1>\n\t[C]: in ?"}));
  EXPECT_EQ(lua_gettop(L), 0);
}

// The traceback runs from where the error was raised down through the script's
// functions to the delivery.
TEST_F(ProbeObjectFixture, ObjectCallbackTracebackShowsTheScriptsCalls) {
  const std::string script =
      "local function check(x)\n"
      "  if x > 1 then error('too big: ' .. x) end\n"
      "end\n"
      "function o:OnTimeout()\n"
      "  check(2)\n"
      "end\n";
  ASSERT_EQ(luaL_loadbuffer(L, script.data(), script.size(), "@handlers.lua"), LUA_OK);
  ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_OK);
  EXPECT_FALSE(CallObjectCallback(L, probe, "OnTimeout", &kProbeOwner));
  EXPECT_EQ(reports, (Reports{"handlers.lua:2: too big: 2\nin OnTimeout of the probe \"o\"\nstack traceback:\n"
                              "\t[C]: in function 'error'\n"
                              "\thandlers.lua:2: in upvalue 'check'\n"
                              "\thandlers.lua:5: in function <handlers.lua:4>\n"
                              "\t[C]: in ?"}));
  EXPECT_EQ(lua_gettop(L), 0);
}

// A delivery from inside a callback (a nested message loop) reports as itself,
// and the outer one, failing after it, still as the outer one.
TEST_F(ProbeObjectFixture, NestedDeliveriesEachNameTheirOwnCallback) {
  lua_pushlightuserdata(L, probe);
  lua_pushcclosure(
      L,
      [](lua_State* L) {
        auto* object = static_cast<KivObject*>(lua_touserdata(L, lua_upvalueindex(1)));
        lua_pushboolean(L, CallObjectCallback(L, object, "OnResponse", &kProbeOwner));
        return 1;
      },
      1);
  lua_setglobal(L, "deliverResponse");
  const std::string script =
      "function o:OnResponse() error('inner', 0) end\n"
      "function o:OnTimeout() inner = deliverResponse() error('outer', 0) end\n";
  ASSERT_EQ(luaL_loadbuffer(L, script.data(), script.size(), "=nested"), LUA_OK);
  ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_OK);
  EXPECT_FALSE(CallObjectCallback(L, probe, "OnTimeout", &kProbeOwner));
  EXPECT_EQ(Eval("return inner"), "false");
  EXPECT_EQ(reports, (Reports{"inner\nin OnResponse of the probe \"o\"\nstack traceback:\n"
                              "\t[C]: in function 'error'\n"
                              "\tnested:1: in function <nested:1>\n"
                              "\t[C]: in ?\n"
                              "\t[C]: in function 'deliverResponse'\n"
                              "\tnested:2: in function <nested:2>\n"
                              "\t[C]: in ?",
                              "outer\nin OnTimeout of the probe \"o\"\nstack traceback:\n"
                              "\t[C]: in function 'error'\n"
                              "\tnested:2: in function <nested:2>\n"
                              "\t[C]: in ?"}));
  EXPECT_EQ(lua_gettop(L), 0);
}

// A script's own pcall inside the callback keeps its error to itself: only
// the error that leaves the callback is reported, with its own traceback.
TEST_F(ProbeObjectFixture, ErrorsTheCallbackCatchesAreNotReported) {
  const std::string script =
      "function o:OnTimeout()\n"
      "  caught = select(2, pcall(error, 'caught', 0))\n"
      "  error('left', 0)\n"
      "end\n";
  ASSERT_EQ(luaL_loadbuffer(L, script.data(), script.size(), "=caught"), LUA_OK);
  ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_OK);
  EXPECT_FALSE(CallObjectCallback(L, probe, "OnTimeout", &kProbeOwner));
  EXPECT_EQ(Eval("return caught"), "caught");
  EXPECT_EQ(reports, (Reports{"left\nin OnTimeout of the probe \"o\"\nstack traceback:\n"
                              "\t[C]: in function 'error'\n"
                              "\tcaught:3: in function <caught:1>\n"
                              "\t[C]: in ?"}));
}

// A memory error skips the message handler: the report has the text and the
// callback's line, without a traceback, and still nothing is raised.
struct RefusingAllocator {
  lua_Alloc original;
  void* originalData;
  bool refusing;
};

void* RefuseWhenAsked(void* ud, void* ptr, size_t oldSize, size_t newSize) {
  auto* allocator = static_cast<RefusingAllocator*>(ud);
  if (allocator->refusing && newSize > 0 && (ptr == nullptr || newSize > oldSize)) return nullptr;
  return allocator->original(allocator->originalData, ptr, oldSize, newSize);
}

TEST_F(ProbeObjectFixture, AMemoryErrorIsReportedWithoutATraceback) {
  RefusingAllocator allocator{nullptr, nullptr, false};
  allocator.original = lua_getallocf(L, &allocator.originalData);
  lua_setallocf(L, RefuseWhenAsked, &allocator);
  lua_pushlightuserdata(L, &allocator);
  lua_pushcclosure(
      L,
      [](lua_State* L) {
        static_cast<RefusingAllocator*>(lua_touserdata(L, lua_upvalueindex(1)))->refusing = true;
        return 0;
      },
      1);
  lua_setglobal(L, "refuse");
  ASSERT_EQ(Run("function o:OnTimeout() refuse() local t = {} for i = 1, 1000 do t[i] = i end end"), "");
  EXPECT_FALSE(CallObjectCallback(L, probe, "OnTimeout", &kProbeOwner));
  allocator.refusing = false;
  lua_setallocf(L, allocator.original, allocator.originalData);
  EXPECT_EQ(reports, Reports{"not enough memory\nin OnTimeout of the probe \"o\""});
  EXPECT_EQ(lua_gettop(L), 0);
}

}  // namespace
