// Request names a script chose, in every report on the debugger output: quoted
// and escaped as the trace writes them, so that no name can end a report's
// line, and cut after 200 bytes with a mark.
#include "tests/module/ModuleFixture.h"

#include "tests/kivipc/ScopedEnv.h"

#include <string>
#include <vector>

namespace {

// One request name and the form a report must give it. The expected form is spelled out by hand,
// so the comparison does not lean on the escaping under test.
struct HostileName {
  const char* what;
  std::string name;
  // Includes the surrounding quotes and, for a name that is cut, the dots that follow the closing
  // quote.
  std::string shown;  // as the report quotes it
};

std::vector<HostileName> HostileNames() {
  std::string high;
  std::string highShown;
  const char hex[] = "0123456789abcdef";
  // The counter is an int because a byte would wrap at 255 and never end the loop. 127 gives \x7f
  // and 255 gives \xff. These 129 bytes grow to 516 characters yet are expected whole: the limit
  // of 200 counts the name's bytes, not the escaped text.
  for (int c = 127; c <= 255; ++c) {
    high += static_cast<char>(c);
    highShown += std::string("\\x") + hex[c >> 4] + hex[c & 0xF];
  }
  return {
      {"a newline and a trace line",
       "x\ntamoipc-trace t=0.000 id=999999 name=\"forged\" payload=1 answer=1 event=answered",
       "\"x\\x0atamoipc-trace t=0.000 id=999999 name=\\x22forged\\x22 payload=1 answer=1 "
       "event=answered\""},
      {"a carriage return", "ok\rstack traceback:", "\"ok\\x0dstack traceback:\""},
      {"escape sequences", "\x1b[31mred\x1b[0m\x1b]2;t\x07", "\"\\x1b[31mred\\x1b[0m\\x1b]2;t\\x07\""},
      {"quotes", "a\" (id 1)\n\"b", "\"a\\x22 (id 1)\\x0a\\x22b\""},
      {"bytes 127 to 255", high, "\"" + highShown + "\""},
      {"10 KB", std::string(10 * 1024, 'k'), "\"" + std::string(200, 'k') + "\"..."},
  };
}

struct ReportKind {
  const char* what;
  const char* script;  // Lua; the request's name is the global `name`
  bool timeout;        // the request times out (else it is answered)
  // Only the part after the name is a format string; this one and the name are joined as they are.
  const char* before;  // the report: before, the quoted name, after (%d: the id)
  const char* after;
};

// Each script must send exactly one request and lead to exactly one report. In the dropped
// outcome, the second resume ends the coroutine before the answer comes; in the last kind, the
// collection inside the script already makes the report.
const ReportKind kKinds[] = {
    {"a callback's error", "r = IPC.CreateObject() r.OnResponse = function() error('boom', 0) end "
                           "assert(r:Request(name))",
     false, "boom\nin OnResponse of request ",
     " (id %d)\nstack traceback:\n\t[C]: in function 'error'\n\ttest:1: in function <test:1>\n\t[C]: in ?"},
    {"a missing callback", "r = IPC.CreateObject() assert(r:Request(name))", true,
     "LuaCaller::CallFunction, PushObject fail.\nno OnTimeout for request ", " (id %d)"},
    {"an IPC.Call coroutine's error", "coroutine.wrap(function() IPC.Call(name) error('after', 0) end)()",
     false, "after\nin the IPC.Call coroutine of request ",
     " (id %d)\nstack traceback:\n\t[C]: in function 'error'\n\ttest:1: in function <test:1>"},
    {"an IPC.Call outcome dropped",
     "local co = coroutine.create(function() IPC.Call(name) end) coroutine.resume(co) coroutine.resume(co)",
     false, "IPC.Call(", "): response dropped, the coroutine is dead"},
    {"a collected request (strict mode)",
     "local r = IPC.CreateObject() assert(r:Request(name)) r = nil collectgarbage()", false, "request ",
     " (id %d) was cancelled: its object was collected while the request was pending; keep the object "
     "in a global or in a table that one holds"},
};

class ReportNameTest : public ModuleTest {};

TEST_F(ReportNameTest, EveryReportQuotesTheNameAsTheTraceDoes) {
  ScopedEnv strict("TAMOIPC_STRICT", "1");
  ScriptState& s = Load();
  lua_State* L = s.L();
  for (const ReportKind& kind : kKinds) {
    SCOPED_TRACE(kind.what);
    for (const HostileName& name : HostileNames()) {
      SCOPED_TRACE(name.what);
      // Passed as a global with its length, the name needs no escaping for Lua source.
      lua_pushlstring(L, name.name.data(), name.name.size());
      lua_setglobal(L, "name");
      // Counted before the script runs, because a collected request is reported during the run.
      const size_t reports = DebugOutput().size();
      ASSERT_EQ(s.Run(kind.script), "");
      const int id = LastId();
      // False for the collected request, which was cancelled already and gets no outcome.
      if (Manager().IsPending(id)) {
        if (kind.timeout) {
          FireTimeout(id);
        } else {
          ASSERT_TRUE(Respond(id, "1"));
        }
      }
      const std::vector<std::string> output = DebugOutput();
      ASSERT_EQ(output.size(), reports + 1);
      char after[512];
      // A text without %d ignores the id.
      std::snprintf(after, sizeof after, kind.after, id);
      EXPECT_EQ(output.back(), kind.before + name.shown + after);
    }
  }
}

}  // namespace
