// The handler's Lua values: a result's value is written as Request writes a
// value, req.value is read as GetData reads an answer; and every handler
// error is one whole line that names the request and its id, on standard
// error and through the service's hook.
#include "programs/peer/src/LuaHandler.h"
#include "programs/peer/src/PeerCore.h"

#include "codec/LuaJson.h"
#include "standins/kivIPC/src/Frame.h"
#include "tests/kivipc/TempDirectory.h"

#include <lua.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// value_of: answers { value = <the Lua expression that is the request's name> };
// show: answers check.show(req.value), the end-to-end tests' printer;
// otherwise the name says what goes wrong.
const char kHandler[] = R"lua(
package.path = E2E_LIB .. "/?.lua"
local show = require("check").show
local results = {
  unknown = { ok = true },
  several = { zeta = 1, ["Zeta"] = 2, [1] = "x", alpha = 3 },
  numbered = { "a", [0.5] = "b", [-3] = "c" },
  typed = { [true] = 1, [print] = 2 },
  both = { data = "x", value = 1 },
  withfunction = { value = { 1, { f = print } } },
  baddelay = { value = 1, delay = -1 },
  badid = { data = "x", id = 0.5 },
  number = 42,
  raw = { data = "not \0 JSON" },
  rawstring = "also \0 raw",
}
results.cycle = { value = { inner = {} } }
results.cycle.value.inner.back = results.cycle.value
function handle(req)
  if req.name == "value_of" then return { value = load("return " .. req.value)() } end
  if req.name == "show" then return show(req.value) end
  if req.name == "twice" then return tostring(rawequal(req.value, req.value)) end
  if req.name == "raise" then error("raised here", 0) end
  if req.name == "raisetable" then error({}) end
  return results[req.name] or (req.name:sub(1, 7) == "unknown" and results.unknown or nil)
end
)lua";

std::string WriteHandler(const TempDirectory& temp) {
  const std::string path = temp.Path() + "/handler.lua";
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return path;
  std::fprintf(f, "E2E_LIB = %s\n%s", "\"" E2E_LIB_DIR "\"", kHandler);
  std::fclose(f);
  return path;
}

std::string Payload(const std::string& name, const std::string& json) {
  std::string payload = name;
  payload.push_back('\0');
  if (!json.empty()) payload += json + '\0';
  return payload;
}

// The JSON text that Request writes for the Lua expression.
std::string RequestText(const std::string& expression) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  std::string text = "(cannot evaluate " + expression + ")";
  if (luaL_dostring(L, ("return " + expression).c_str()) == LUA_OK) {
    LuaConversionError error;
    if (!LuaJson::TryWrite(L, -1, text, error)) text = "(cannot write " + expression + ")";
  }
  lua_close(L);
  return text;
}

class LuaHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(handler_.Load(WriteHandler(temp_), error)) << error;
  }

  // The answer's bytes for a request; "(no answer)" or "(error: MESSAGE)".
  std::string Answer(const std::string& name, const std::string& json = "") {
    const std::string payload = Payload(name, json);
    PeerRequest request;
    request.id = 7;
    request.app = "dest";
    request.appLength = 4;
    request.payload = payload.data();
    request.payloadLength = payload.size();
    PeerReply reply;
    std::string error;
    if (!handler_.Call(request, reply, error)) return "(error: " + error + ")";
    if (!reply.act || !reply.data.Held()) return "(no answer)";
    return std::string(reply.data.Data(), reply.data.Size());
  }

  TempDirectory temp_;
  LuaHandler handler_;
};

// Each kind of the README's table of values: the Lua value, the JSON text it
// travels as, and what a script's GetData makes of that text (check.show's
// spelling), which req.value must be as well.
struct ValueCase {
  const char* expression;
  const char* json;
  const char* read;
};
const ValueCase kValueCases[] = {
    {"nil", "", "nil"},
    {"true", "true", "true"},
    {"false", "false", "false"},
    {"42", "42", "42"},
    {"-2147483648", "-2147483648", "-2147483648"},
    {"1 << 40", "1099511627776.0", "1099511627776.0"},
    {"math.maxinteger", "9.2233720368547758e+18", "9.2233720368548e+18"},
    {"2.5", "2.5", "2.5"},
    {"5.0", "5", "5"},
    {"0.1", "0.10000000000000001", "0.1"},
    {"3e9", "3000000000.0", "3000000000.0"},
    {"0/0", "", "nil"},
    {"{ 1, 0/0, -math.huge }", "[ 1, null, null ]", "{[1]=1}"},
    {"'text'", "\"text\"", "\"text\""},
    {"'a/b \"q\" \\t'", "\"a\\/b \\\"q\\\" \\t\"", "\"a/b \\\"q\\\" \\9\""},
    {"'\\1 \xC3\xA9 \\n'", "\"\\u0001 \xC3\xA9 \\n\"", "\"\\1 \xC3\xA9 \\\n\""},
    {"'a\\0b'", "\"a\"", "\"a\""},
    {"{}", "{ }", "nil"},
    {"{ 10, 20, 30 }", "[ 10, 20, 30 ]", "{[1]=10,[2]=20,[3]=30}"},
    {"{ b = { true }, a = 1 }", "{ \"a\": 1, \"b\": [ true ] }", "{[\"a\"]=1,[\"b\"]={[1]=true}}"},
    {"{ 'x', 'y', n = 1 }", "{ \"n\": 1, \"0\": \"x\", \"1\": \"y\" }",
     "{[\"0\"]=\"x\",[\"1\"]=\"y\",[\"n\"]=1}"},
    {"{ [3] = 'c' }", "[ null, null, \"c\" ]", "{[3]=\"c\"}"},
    {"{ x = {}, y = 1 }", "{ \"x\": { }, \"y\": 1 }", "{[\"y\"]=1}"},
    {"{ a = { b = { c = { 1.5, 'd' } } } }", "{ \"a\": { \"b\": { \"c\": [ 1.5, \"d\" ] } } }",
     "{[\"a\"]={[\"b\"]={[\"c\"]={[1]=1.5,[2]=\"d\"}}}}"},
};

TEST_F(LuaHandlerTest, AValueResultIsWrittenAsRequestWritesThatValue) {
  for (const ValueCase& k : kValueCases) {
    SCOPED_TRACE(k.expression);
    EXPECT_EQ(RequestText(k.expression), k.json) << "the table's text is Request's";
    // An empty answer for nil: the text that the name alone carries.
    EXPECT_EQ(Answer("value_of", RequestText("[[" + std::string(k.expression) + "]]")), k.json);
  }
}

TEST_F(LuaHandlerTest, ReqValueIsWhatGetDataReadsOfTheRequestsText) {
  for (const ValueCase& k : kValueCases) {
    SCOPED_TRACE(k.expression);
    EXPECT_EQ(Answer("show", k.json), k.read);
  }
  EXPECT_EQ(Answer("twice", "[ 1 ]"), "true") << "read once, then kept";
  // Texts that Request does not write read as GetData reads them.
  EXPECT_EQ(Answer("show", "not JSON"), "nil");
  EXPECT_EQ(Answer("show", "[ 1, ] /* json-c's */"), "{[1]=1}");
}

TEST_F(LuaHandlerTest, StringAndDataResultsAreSentAsTheyAre) {
  EXPECT_EQ(Answer("raw"), std::string("not \0 JSON", 10));
  EXPECT_EQ(Answer("rawstring"), std::string("also \0 raw", 10));
  EXPECT_EQ(Answer("value_of", RequestText("[['not JSON']]")), "\"not JSON\"")
      << "a value's string is a JSON string";
}

// Milliseconds of a clock that stands still: every answer is due at once.
int64_t StillClock() { return 0; }

void Collect(void* context, const std::string& line) {
  static_cast<std::vector<std::string>*>(context)->push_back(line);
}

struct ErrorCase {
  std::string name;
  int32_t id;
  std::string message;  // the line after "PREFIX: handle: "
};

// Sends each request through PeerCore and gives what its hook heard; the
// printed text must be the same lines.
std::vector<std::string> HookedErrors(LuaHandler& handler, const char* prefix,
                                      const std::vector<ErrorCase>& cases) {
  std::vector<std::string> heard;
  HandlerErrorReport report;
  if (prefix != nullptr) report.prefix = prefix;
  report.notify = Collect;
  report.context = &heard;
  PeerCore core(handler, StillClock);
  core.ReportErrors(report);
  PeerChannel channel;
  std::string stream;
  for (const ErrorCase& k : cases) {
    const std::string payload = Payload(k.name, "");
    kivipc::AppendRequestFrame(stream, k.id, "dest", 4, payload.data(), payload.size());
  }
  ::testing::internal::CaptureStderr();
  std::string reason;
  for (size_t at = 0; at < stream.size();) {
    size_t room = 0;
    char* space = channel.reader.Space(room);
    const size_t n = std::min(room, stream.size() - at);
    std::memcpy(space, stream.data() + at, n);
    at += n;
    EXPECT_TRUE(core.Received(1, channel, n, reason)) << reason;
  }
  const std::string printed = ::testing::internal::GetCapturedStderr();
  std::string expected;
  for (const std::string& line : heard) expected += line + "\n";
  EXPECT_EQ(printed, expected);
  return heard;
}

TEST(HandlerErrors, EachIsOneLineNamingTheRequestAndItsId) {
  TempDirectory temp;
  LuaHandler handler;
  std::string error;
  ASSERT_TRUE(handler.Load(WriteHandler(temp), error)) << error;
  const std::string unknown = "the result has no data, value, delay, id or disconnect (it has ";
  const std::vector<ErrorCase> cases = {
      {"unknown", 3, unknown + "\"ok\")"},
      {"several", 4, unknown + "\"Zeta\")"},
      {"numbered", 5, unknown + "[-3])"},
      {"typed", 6, unknown + "a boolean key)"},
      {"both", 7, "the result has both data and value; give one of them"},
      {"withfunction", 8, "field 'value' cannot be sent: value or table expected, got function"},
      {"cycle", 9, "field 'value' cannot be sent: table contains itself"},
      {"raise", 10, "raised here"},
      {"raisetable", 11, "(error object is a table value)"},
      {"baddelay", 12, "field 'delay' must be a number of milliseconds from 0 to 2147483647"},
      {"badid", 13, "field 'id' must be a 32-bit integer"},
      {"number", -5, "handle returned a number; expected nil, a string or a table"},
      {"unknown\n\"x\"\\", 2147483647, unknown + "\"ok\")"},
      {"unknown" + std::string(300, 'n'), 1, unknown + "\"ok\")"},
  };
  const char* const prefixes[] = {nullptr, "tamoipc-host --peer"};
  for (const char* prefix : prefixes) {
    SCOPED_TRACE(prefix == nullptr ? "the default prefix" : prefix);
    const std::string start = std::string(prefix == nullptr ? "kiv-peer" : prefix) + ": handle: ";
    std::vector<std::string> expected;
    for (const ErrorCase& k : cases) {
      std::string name = k.name;
      std::string cutMark;
      if (name == "unknown\n\"x\"\\") name = "unknown\\x0a\\x22x\\x22\\x5c";
      if (name.size() > 200) {  // the trace's cut, marked
        name.resize(200);
        cutMark = "...";
      }
      expected.push_back(start + k.message + " (request \"" + name + "\"" + cutMark + ", id " +
                         std::to_string(k.id) + ")");
    }
    EXPECT_EQ(HookedErrors(handler, prefix, cases), expected);
  }
}

}  // namespace
