// IPC.OnError: each kind of report reaches the script's function instead of
// the debugger output, once the failed delivery has unwound; a failing or
// wrong OnError sends the report and its own error to the debugger output.
#include "tests/module/ModuleFixture.h"

#include "luabind/ErrorReport.h"
#include "tests/support/WarningLog.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

enum class Outcome { Response, Timeout, ResponseOf1MiB };

// got: what OnError received, in order; depth: the Lua frames below OnError
// when it ran (1: only the host's call, none of the delivery's).
const char kCollect[] = R"(
got = {}
function collect(report) got[#got + 1] = report; depth = #got == 1 and debug.traceback() or depth end
IPC.OnError = collect
)";

const char kTopLevel[] = "stack traceback:\n\ttest:3: in function 'collect'\n\t[C]: in ?";

struct Case {
  const char* title;
  const char* setup;  // Lua after kCollect; sends request 1 (r, or an IPC.Call)
  Outcome outcome;
  std::vector<std::string> toScript;  // what OnError got
  std::vector<std::string> toDebugger;
  std::vector<std::string> warnings = {};  // what the host's warn function got (5.4)
};

// A finalizer's error in the module's collection step: 5.3 raises it there,
// and the module reports it; 5.4 gives it to the host's warn function.
const std::vector<std::string> kInGcToScript =
    kFinalizerErrorsWarn ? std::vector<std::string>{}
                         : std::vector<std::string>{"TamoIPC: a finalizer failed: error in __gc metamethod (in gc)"};
const std::vector<std::string> kInGcWarned =
    kFinalizerErrorsWarn ? std::vector<std::string>{"error in __gc (in gc)"} : std::vector<std::string>{};

std::vector<std::string> Strings(ScriptState& s, const char* global) {
  lua_State* L = s.L();
  std::vector<std::string> out;
  lua_getglobal(L, global);
  for (lua_Integer i = 1; lua_istable(L, -1) && lua_rawgeti(L, -1, i) == LUA_TSTRING; ++i) {
    out.emplace_back(lua_tostring(L, -1));
    lua_pop(L, 1);
  }
  lua_settop(L, 0);
  return out;
}

const char kBoom[] =
    "boom\nin OnResponse of request \"q\" (id 1)\nstack traceback:\n"
    "\t[C]: in function 'error'\n\ttest:1: in function <test:1>\n\t[C]: in ?";

const Case kCases[] = {
    {"a callback's error", "r = IPC.CreateObject() r.OnResponse = function() error('boom', 0) end "
                           "assert(r:Request('q'))",
     Outcome::Response, {kBoom}, {}},
    {"a missing callback", "r = IPC.CreateObject() r.OnRespnse = print assert(r:Request('q'))", Outcome::Timeout,
     {"LuaCaller::CallFunction, PushObject fail.\nno OnTimeout for request \"q\" (id 1)"}, {}},
    {"an IPC.Call coroutine's error", "coroutine.wrap(function() IPC.Call('c') error('late', 0) end)()",
     Outcome::Response,
     {"late\nin the IPC.Call coroutine of request \"c\" (id 1)\nstack traceback:\n"
      "\t[C]: in function 'error'\n\ttest:1: in function <test:1>"},
     {}},
    {"an IPC.Call outcome dropped",
     "co = coroutine.create(function() IPC.Call('d') end) coroutine.resume(co) coroutine.resume(co)",
     Outcome::Timeout, {"IPC.Call(\"d\"): timeout dropped, the coroutine is dead"}, {}},
    {"a finalizer's error in the collection step",
     "r = IPC.CreateObject() r.OnResponse = function() end assert(r:Request('q')) "
     "collectgarbage() collectgarbage('setpause', 1000) setmetatable({}, {__gc = function() error('in gc', 0) end})",
     Outcome::ResponseOf1MiB, kInGcToScript, {}, kInGcWarned},
    {"OnError raises",
     "IPC.OnError = function() error('no log') end r = IPC.CreateObject() "
     "r.OnResponse = function() error('boom', 0) end assert(r:Request('q'))",
     Outcome::Response, {}, {kBoom, "IPC.OnError failed: test:1: no log"}},
    {"OnError is a number",
     "IPC.OnError = 5 r = IPC.CreateObject() r.OnResponse = function() error('boom', 0) end "
     "assert(r:Request('q'))",
     Outcome::Response, {}, {kBoom, "IPC.OnError: a function or nil expected, got number"}},
    {"OnError unset again",
     "IPC.OnError = nil r = IPC.CreateObject() r.OnResponse = function() error('boom', 0) end "
     "assert(r:Request('q'))",
     Outcome::Response, {}, {kBoom}},
    {"OnError set inside the callback",
     "IPC.OnError = nil r = IPC.CreateObject() "
     "r.OnResponse = function() IPC.OnError = collect error('boom', 0) end assert(r:Request('q'))",
     Outcome::Response, {kBoom}, {}},
    {"OnError read raw from the module's table",
     "rawset(IPC, 'OnError', nil) setmetatable(IPC, {__index = function() error('metamethod ran') end}) "
     "r = IPC.CreateObject() r.OnResponse = function() error('boom', 0) end assert(r:Request('q'))",
     Outcome::Response, {}, {kBoom}},
};

}  // namespace

TEST_F(ModuleTest, OnErrorTakesEachKindOfReport) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.title);
    const size_t before = DebugOutput().size();
    ScriptState& s = Load();
    ASSERT_EQ(s.Run(kCollect), "");
    ASSERT_EQ(s.Run(c.setup), "");
    ASSERT_EQ(LastId(), 1);
    // A value of the host's own on the stack stays where it is.
    lua_pushliteral(s.L(), "keep");
    if (c.outcome == Outcome::Timeout) {
      FireTimeout(1);
    } else {
      const std::string bytes = c.outcome == Outcome::Response ? "1" : "\"" + std::string(1 << 20, 'x') + "\"";
      ASSERT_TRUE(Respond(1, bytes));
    }
    ASSERT_EQ(lua_gettop(s.L()), 1);
    EXPECT_STREQ(lua_tostring(s.L(), 1), "keep");
    lua_settop(s.L(), 0);
    ASSERT_EQ(s.Run("collectgarbage('setpause', 200)"), "");
    EXPECT_EQ(Strings(s, "got"), c.toScript);
    EXPECT_EQ(s.Warnings().Take(), c.warnings);
    if (!c.toScript.empty()) {
      lua_getglobal(s.L(), "depth");
      const char* depth = lua_tostring(s.L(), -1);
      EXPECT_STREQ(depth, kTopLevel);
      lua_settop(s.L(), 0);
    }
    const std::vector<std::string> output = DebugOutput();
    EXPECT_EQ(std::vector<std::string>(output.begin() + static_cast<std::ptrdiff_t>(before), output.end()),
              c.toDebugger);
    states.clear();
    FakeChannel::Reset();
  }
}

namespace {

std::vector<std::string> handedOver;

int CaptureReport(lua_State* L) {
  handedOver.emplace_back(luaL_checkstring(L, 1));
  return 0;
}

int ReportFromC(lua_State* L) {
  ReportToScript(L, luaL_checkstring(L, 1));
  return 0;
}

}  // namespace

// During lua_close the finalizers still run with the module's table alive:
// a report made there reaches OnError, and a failing OnError the debugger output.
TEST_F(ModuleTest, OnErrorDuringLuaClose) {
  struct CloseCase {
    const char* onError;
    std::vector<std::string> toOnError;
    std::vector<std::string> toDebugger;
  };
  const CloseCase cases[] = {
      {"capture", {"closing"}, {}},
      {"function() error('gone', 0) end", {}, {"closing", "IPC.OnError failed: gone"}},
      {"nil", {}, {"closing"}},
  };
  for (const CloseCase& c : cases) {
    SCOPED_TRACE(c.onError);
    handedOver.clear();
    const size_t before = DebugOutput().size();
    ScriptState& s = Load();
    lua_register(s.L(), "capture", CaptureReport);
    lua_register(s.L(), "report", ReportFromC);
    ASSERT_EQ(s.Run(std::string("IPC.OnError = ") + c.onError +
                    " keeper = setmetatable({}, {__gc = function() report('closing') end})"),
              "");
    s.Close();
    EXPECT_EQ(handedOver, c.toOnError);
    const std::vector<std::string> output = DebugOutput();
    EXPECT_EQ(std::vector<std::string>(output.begin() + static_cast<std::ptrdiff_t>(before), output.end()),
              c.toDebugger);
    states.clear();
  }
}

namespace {

std::function<bool()> runNestedLoop;

int NestedLoop(lua_State* L) {
  lua_pushboolean(L, runNestedLoop());
  return 1;
}

}  // namespace

// A callback that runs a message loop: the inner callback's report reaches
// OnError when the inner callback has ended, before the outer one goes on;
// the outer one's after it has ended.
TEST_F(ModuleTest, OnErrorInANestedLoop) {
  ScriptState& s = Load();
  runNestedLoop = [this] { return Respond(2, "2"); };
  lua_register(s.L(), "nested_loop", NestedLoop);
  ASSERT_EQ(s.Run(kCollect), "");
  ASSERT_EQ(s.Run("outer = IPC.CreateObject() inner = IPC.CreateObject() "
                  "outer.OnResponse = function() assert(nested_loop()) seen = #got error('outer', 0) end "
                  "inner.OnResponse = function() error('inner', 0) end "
                  "assert(outer:Request('o')) assert(inner:Request('i'))"),
            "");
  ASSERT_TRUE(Respond(1, "1"));
  runNestedLoop = nullptr;
  EXPECT_EQ(Strings(s, "got"),
            (std::vector<std::string>{
                "inner\nin OnResponse of request \"i\" (id 2)\nstack traceback:\n"
                "\t[C]: in function 'error'\n\ttest:1: in function <test:1>\n\t[C]: in ?\n\t[C]: in function 'nested_loop'\n"
                "\ttest:1: in function <test:1>\n\t[C]: in ?",
                "outer\nin OnResponse of request \"o\" (id 1)\nstack traceback:\n"
                "\t[C]: in function 'error'\n\ttest:1: in function <test:1>\n\t[C]: in ?"}));
  EXPECT_EQ(s.Show("seen"), "1");
  EXPECT_EQ(DebugOutput(), std::vector<std::string>{});
}
