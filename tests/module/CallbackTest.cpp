// How outcomes reach the script: OnResponse and OnTimeout with the object as
// their one argument, GetData, re-requests from the callbacks, replaced and
// aborted requests, collected objects, and failures on the debugger output.
#include "tests/module/ModuleFixture.h"


#include <cstdio>
#include <string>
#include <vector>

namespace {

enum class Outcome { Response, Timeout };

const Outcome kOutcomes[] = {Outcome::Response, Outcome::Timeout};

const char* Name(Outcome outcome) { return outcome == Outcome::Response ? "response" : "timeout"; }

class CallbackTest : public ModuleTest {
 protected:
  // Delivers the outcome of request `id`.
  void Deliver(Outcome outcome, int id) {
    if (outcome == Outcome::Response) {
      ASSERT_TRUE(Respond(id, "1"));
    } else {
      FireTimeout(id);
    }
  }
};

// r counts its callbacks in `calls` and keeps what GetData gave in `data`.
const char kCounter[] = R"(
calls = {}
r = IPC.CreateObject()
r.OnResponse = function(self) calls[#calls + 1] = "response"; data = self:GetData() end
r.OnTimeout = function(self) calls[#calls + 1] = "timeout" end
)";

}  // namespace

TEST_F(CallbackTest, EachCallbackGetsTheObjectAsItsOnlyArgument) {
  ScriptState& s = Load();
  ASSERT_EQ(s.Run(R"(
    calls = {}
    r = IPC.CreateObject()
    local function record(kind)
      return function(...)
        calls[#calls + 1] = { kind = kind, n = select("#", ...), self = rawequal((...), r) }
      end
    end
    r.OnResponse = record("response")
    r.OnTimeout = record("timeout")
  )"), "");
  for (Outcome outcome : kOutcomes) {
    ASSERT_EQ(s.Run("assert(r:Request('q'))"), "");
    Deliver(outcome, LastId());
    EXPECT_FALSE(Manager().IsPending(LastId()));
  }
  EXPECT_EQ(s.Show("calls"),
            "{1={\"kind\"=\"response\",\"n\"=1,\"self\"=true},"
            "2={\"kind\"=\"timeout\",\"n\"=1,\"self\"=true}}");
}

TEST_F(CallbackTest, GetDataParsesTheTextUpToTheFirstZeroByte) {
  struct Case {
    std::string bytes;
    const char* data;  // show() of GetData
  };
  const Case cases[] = {
      {"", "nil"},
      {"this is not JSON", "nil"},
      {"{\"a\": [1, 2], \"b\": \"x\"}", "{\"a\"={1=1,2=2},\"b\"=\"x\"}"},
      {"\"text\"", "\"text\""},
      {"2.5", "2.5"},
      {std::string("12\0garbage", 10), "12"},
      {std::string("\0{}", 3), "nil"},
  };
  ScriptState& s = Load();
  ASSERT_EQ(s.Run(kCounter), "");
  EXPECT_EQ(s.Show("r:GetData()"), "nil");  // nothing received yet
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    ASSERT_EQ(s.Run("data = 'unset'; assert(r:Request('q'))"), "");
    ASSERT_TRUE(Respond(LastId(), c.bytes));
    EXPECT_EQ(s.Show("data"), c.data);
    EXPECT_EQ(s.Show("r:GetData()"), c.data);  // kept after the callback
  }
  EXPECT_EQ(s.Show("#calls"), "7");
}

// Lengths a channel could report that no buffer takes: OnResponse still runs,
// and the earlier response is gone.
TEST_F(CallbackTest, ResponseThatCannotBeStoredLeavesGetDataNil) {
  struct Case {
    const char* what;
    const char* data;
    int length;
  };
  const Case cases[] = {
      {"zero length", "5", 0},
      {"negative length", "5", -1},
      {"above the limit", "5", 0x40000000},
      {"null data", nullptr, 1},
  };
  ScriptState& s = Load();
  ASSERT_EQ(s.Run(kCounter), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(s.Run("assert(r:Request('q'))"), "");
    ASSERT_TRUE(Respond(LastId(), "1"));
    ASSERT_EQ(s.Show("r:GetData()"), "1");
    ASSERT_EQ(s.Run("calls = {}; assert(r:Request('q'))"), "");
    SharePacket packet = {};
    packet.requestId = LastId();
    packet.length = c.length;
    packet.data = c.data;
    Manager().Dispatch(&packet);
    EXPECT_EQ(s.Show("calls"), "{1=\"response\"}");
    EXPECT_EQ(s.Show("data"), "nil");
    EXPECT_EQ(Manager().GetPendingCount(), 0u);
  }
}

// The manager removes the delivered entry after the callback; the request
// sent from inside it must survive that and complete.
TEST_F(CallbackTest, RequestFromInsideEitherCallbackStaysPending) {
  for (Outcome outcome : kOutcomes) {
    SCOPED_TRACE(Name(outcome));
    ScriptState& s = Load();
    ASSERT_EQ(s.Run(R"(
      calls = 0
      r = IPC.CreateObject()
      local function again(self)
        calls = calls + 1
        if calls == 1 then resent = self:Request("again") end
      end
      r.OnResponse = again
      r.OnTimeout = again
      assert(r:Request("first"))
    )"), "");
    const int first = LastId();
    Deliver(outcome, first);
    const int second = LastId();
    ASSERT_NE(second, first);
    EXPECT_EQ(s.Show("resent"), "true");
    EXPECT_TRUE(Manager().IsPending(second));
    EXPECT_FALSE(Manager().IsPending(first));
    EXPECT_EQ(Manager().GetPendingCount(), 1u);
    EXPECT_TRUE(Manager().IsPending(second));
    ASSERT_TRUE(Respond(second, "2"));
    EXPECT_EQ(s.Show("calls"), "2");
    EXPECT_EQ(Manager().GetPendingCount(), 0u);
    states.clear();
  }
}

// After its outcome an object is idle: cancelling it later (Abort, or its
// collection) leaves alone another request that the channel gave the same id.
TEST_F(CallbackTest, OutcomeLeavesTheObjectIdle) {
  for (Outcome outcome : kOutcomes) {
    SCOPED_TRACE(Name(outcome));
    ScriptState& s = Load();
    const int id = 77;
    FakeChannel::SetNextSendIds({id, id});
    ASSERT_EQ(s.Run(kCounter), "");
    ASSERT_EQ(s.Run("assert(r:Request('q'))"), "");
    Deliver(outcome, id);
    ASSERT_EQ(s.Run(R"(
      other = IPC.CreateObject()
      other.OnResponse = function(self) otherData = self:GetData() end
      assert(other:Request("q"))
      r:Abort()
      r = nil
      collectgarbage()
      collectgarbage()
    )"), "");
    EXPECT_TRUE(Manager().IsPending(id));
    ASSERT_TRUE(Respond(id, "\"other's\""));
    EXPECT_EQ(s.Show("otherData"), "\"other's\"");
    states.clear();
  }
}

TEST_F(CallbackTest, SecondRequestCancelsTheFirstBeforeSending) {
  ScriptState& s = Load();
  ASSERT_EQ(s.Run(kCounter), "");
  ASSERT_EQ(s.Run("assert(r:Request('one')); assert(r:Request('two'))"), "");
  EXPECT_FALSE(Manager().IsPending(1));
  EXPECT_TRUE(Manager().IsPending(2));
  ASSERT_TRUE(Respond(1, "1"));  // the replaced request's answer is dropped
  EXPECT_EQ(s.Show("calls"), "{}");
  ASSERT_TRUE(Respond(2, "2"));
  EXPECT_EQ(s.Show("calls"), "{1=\"response\"}");

  // A channel that gives the second send the first one's id: only a cancel
  // made before the send leaves the new entry and timer in place.
  FakeChannel::SetNextSendIds({9, 9});
  ASSERT_EQ(s.Run("assert(r:Request('three')); assert(r:Request('four'))"), "");
  EXPECT_TRUE(Manager().IsPending(9));
  ASSERT_TRUE(Respond(9, "4"));
  EXPECT_EQ(s.Show("calls"), "{1=\"response\",2=\"response\"}");
  EXPECT_EQ(s.Show("data"), "4");
}

TEST_F(CallbackTest, AbortPreventsBothCallbacksAndKeepsTheLastResponse) {
  ScriptState& s = Load();
  ASSERT_EQ(s.Run(kCounter), "");
  ASSERT_EQ(s.Run("r:Abort()"), "");  // idle: nothing to cancel
  EXPECT_EQ(FakeChannel::GetStats().sends, 0);
  ASSERT_EQ(s.Run("assert(r:Request('q'))"), "");
  ASSERT_TRUE(Respond(LastId(), "\"kept\""));
  ASSERT_EQ(s.Run("calls = {}; assert(r:Request('q')); r:Abort()"), "");
  const int aborted = LastId();
  EXPECT_FALSE(Manager().IsPending(aborted));
  ASSERT_TRUE(Respond(aborted, "\"late\""));
  EXPECT_EQ(s.Show("calls"), "{}");
  EXPECT_EQ(s.Show("r:GetData()"), "\"kept\"");
}

TEST_F(CallbackTest, CollectedWhilePendingIsCancelledSilently) {
  ScriptState& s = Load();
  ASSERT_EQ(s.Run(R"(
    weak = setmetatable({}, { __mode = "v" })
    weak[1] = IPC.CreateObject()
    weak[1].OnResponse = function() called = true end
    weak[1].OnTimeout = function() called = true end
    assert(weak[1]:Request("q"))
  )"), "");
  const int id = LastId();
  ASSERT_TRUE(Manager().IsPending(id));
  ASSERT_EQ(s.Run("collectgarbage(); collectgarbage(); assert(weak[1] == nil)"), "");
  EXPECT_EQ(Manager().GetPendingCount(), 0u);
  ASSERT_TRUE(Respond(id, "1"));
  EXPECT_EQ(s.Show("called"), "nil");
}

// The script drops its last reference and runs a full collection inside the
// callback: the object stays alive until the callback has returned.
TEST_F(CallbackTest, ObjectCollectedInsideItsOwnCallback) {
  for (Outcome outcome : kOutcomes) {
    SCOPED_TRACE(Name(outcome));
    ScriptState& s = Load();
    ASSERT_EQ(s.Run(R"(
      holder = IPC.CreateObject()
      weak = setmetatable({ holder }, { __mode = "v" })
      local function drop(self)
        self = nil
        holder = nil
        collectgarbage()
        collectgarbage()
        collected = weak[1] == nil
      end
      holder.OnResponse = drop
      holder.OnTimeout = drop
      assert(holder:Request("q"))
    )"), "");
    Deliver(outcome, LastId());
    EXPECT_EQ(s.Show("collected"), "true");
    EXPECT_EQ(Manager().GetPendingCount(), 0u);
    ASSERT_EQ(s.Run("collectgarbage()"), "");
    states.clear();
  }
}

// The report names the request whose outcome the callback got, even when the
// callback has sent the next one before it failed.
TEST_F(CallbackTest, AReportNamesTheDeliveredRequestNotTheNextOne) {
  ScriptState& s = Load();
  ASSERT_EQ(s.Run("r = IPC.CreateObject() "
                  "r.OnTimeout = function(self) assert(self:Request('retry')) error('after the retry', 0) end "
                  "assert(r:Request('first'))"),
            "");
  const int first = LastId();
  Deliver(Outcome::Timeout, first);
  ASSERT_EQ(LastId(), first + 1);
  char expected[256];
  std::snprintf(expected, sizeof expected,
                "after the retry\nin OnTimeout of request \"first\" (id %d)\nstack traceback:\n"
                "\t[C]: in function 'error'\n\ttest:1: in function <test:1>\n\t[C]: in ?",
                first);
  EXPECT_EQ(DebugOutput(), std::vector<std::string>{expected});
  EXPECT_EQ(Manager().GetPendingCount(), 1u);
}

TEST_F(CallbackTest, FailuresGoToTheDebuggerOutputWithTheStackUnchanged) {
  struct Case {
    Outcome outcome;
    const char* setup;   // Lua, with the request object in r
    const char* report;  // the whole report; %d: the request's id
  };
  const Case cases[] = {
      {Outcome::Response, "", "LuaCaller::CallFunction, PushObject fail.\nno OnResponse for request \"q\" (id %d)"},
      {Outcome::Timeout, "", "LuaCaller::CallFunction, PushObject fail.\nno OnTimeout for request \"q\" (id %d)"},
      {Outcome::Response, "r.OnResponse = function() error('boom in OnResponse', 0) end",
       "boom in OnResponse\nin OnResponse of request \"q\" (id %d)\nstack traceback:\n"
       "\t[C]: in function 'error'\n\ttest:1: in function <test:1>\n\t[C]: in ?"},
      {Outcome::Timeout, "r.OnTimeout = function() error('boom in OnTimeout', 0) end",
       "boom in OnTimeout\nin OnTimeout of request \"q\" (id %d)\nstack traceback:\n"
       "\t[C]: in function 'error'\n\ttest:1: in function <test:1>\n\t[C]: in ?"},
      {Outcome::Response, "r.OnResponse = function() error({}) end",
       "(error object is a table value)\nin OnResponse of request \"q\" (id %d)\nstack traceback:\n"
       "\t[C]: in function 'error'\n\ttest:1: in function <test:1>\n\t[C]: in ?"},
      {Outcome::Timeout, "r.OnTimeout = 5",
       "attempt to call a number value\nin OnTimeout of request \"q\" (id %d)\nstack traceback:\n\t[C]: in ?"},
  };
  ScriptState& s = Load();
  lua_State* L = s.L();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    const size_t reports = DebugOutput().size();
    ASSERT_EQ(s.Run(std::string("r = IPC.CreateObject(); ") + c.setup + "; assert(r:Request('q'))"),
              "");
    // Values of the host's own on the main thread's stack stay where they are.
    lua_pushinteger(L, 7);
    lua_pushliteral(L, "keep");
    Deliver(c.outcome, LastId());
    ASSERT_EQ(lua_gettop(L), 2);
    EXPECT_EQ(lua_tointeger(L, 1), 7);
    EXPECT_STREQ(lua_tostring(L, 2), "keep");
    lua_settop(L, 0);
    const std::vector<std::string> output = DebugOutput();
    ASSERT_EQ(output.size(), reports + 1);
    char expected[512];
    std::snprintf(expected, sizeof expected, c.report, LastId());
    EXPECT_EQ(output.back(), expected);
    EXPECT_EQ(Manager().GetPendingCount(), 0u);
  }
}

// A missing callback's report names the object's own field nearest the
// callback's name: the same but for case first, then one edit, then two (a
// swap of two adjacent bytes is one); between equals, the first in byte order.
// A field that is not a function is named with its type.
TEST_F(CallbackTest, AMissingCallbackNamesTheNearestOwnField) {
  struct Case {
    const char* what;
    Outcome outcome;
    const char* setup;  // Lua, with the request object in r and a function f
    const char* hint;   // what follows "no ... (id N)" on the report's line
  };
  const Case cases[] = {
      {"one deletion", Outcome::Response, "r.OnRespnse = f", "; the object has \"OnRespnse\""},
      {"letter case alone", Outcome::Response, "r.onresponse = f", "; the object has \"onresponse\""},
      {"one letter's case", Outcome::Timeout, "r.OnTimeOut = f", "; the object has \"OnTimeOut\""},
      {"no near name", Outcome::Response, "r.Other = f r.OnTimeout = f r.OnRspns = f", ""},
      {"not a function", Outcome::Response, "r.OnRespnse = 5", "; the object has \"OnRespnse\" (a number)"},
      {"a table", Outcome::Timeout, "r.OnTimeout_ = {}", "; the object has \"OnTimeout_\" (a table)"},
      {"two swaps", Outcome::Response, "r.nOResopnse = f", "; the object has \"nOResopnse\""},
      {"one edit before two", Outcome::Response, "r.OnReponse2 = f r.OnRespnse = true",
       "; the object has \"OnRespnse\" (a boolean)"},
      {"case before one edit", Outcome::Response, "r.OnRespnse = f r.ONRESPONSE = 'x'",
       "; the object has \"ONRESPONSE\" (a string)"},
      {"equals in byte order", Outcome::Response, "r.OnResponsf = 1 r.OnRespnse = 2 r.OnResponsd = 3",
       "; the object has \"OnRespnse\" (a number)"},
      {"the name escaped", Outcome::Response, "r['OnRespons\\n'] = f",
       "; the object has \"OnRespons\\x0a\""},
      // Last: the environment's own metatable is not consulted by the hint:
      // the delivery's one read of the missing field is its only __index call.
      {"read raw", Outcome::Response,
       "r.OnRespnse = f reads = 0 setmetatable(debug.getuservalue(r), "
       "{__index = function() reads = reads + 1 end, __pairs = function() error('pairs') end, "
       "__len = function() error('len') end})",
       "; the object has \"OnRespnse\""},
  };
  ScriptState& s = Load();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t reports = DebugOutput().size();
    ASSERT_EQ(s.Run(std::string("local f = function() end r = IPC.CreateObject() reads = 0 ") +
                    c.setup + " assert(r:Request('q')) readsBefore = reads"),
              "");
    Deliver(c.outcome, LastId());
    const std::vector<std::string> output = DebugOutput();
    ASSERT_EQ(output.size(), reports + 1);
    EXPECT_EQ(output.back(), std::string("LuaCaller::CallFunction, PushObject fail.\nno ") +
                                 (c.outcome == Outcome::Response ? "OnResponse" : "OnTimeout") +
                                 " for request \"q\" (id " + std::to_string(LastId()) + ")" + c.hint);
  }
  EXPECT_EQ(s.Show("reads - readsBefore"), "1");
}

// A finalizer that raises while an answer is delivered: in the collection step
// the module takes for a large answer, or in a collection the callback runs.
// 5.3 raises the error there: the step's is reported on its own and the
// callback still runs; the callback's ends the callback. 5.4 gives it to the
// host's warn function, and the callback goes on.
TEST_F(CallbackTest, AFinalizerThatRaisesWhileAnAnswerIsDelivered) {
  struct Case {
    const char* where;
    const char* callback;  // OnResponse's body, with the object in self
    std::vector<std::string> reports;
    std::vector<std::string> warnings;
    const char* length;  // show() of `length`, set after the collection
  };
  const char* const kCallbackBody =
      "setmetatable({}, {__gc = function() error('in OnResponse', 0) end}) collectgarbage() "
      "length = #self:GetData()";
  const Case cases[] = {
      {"the module's collection step", "length = #self:GetData()",
       kFinalizerErrorsWarn ? std::vector<std::string>{}
                            : std::vector<std::string>{"TamoIPC: a finalizer failed: error in __gc metamethod (in gc)"},
       kFinalizerErrorsWarn ? std::vector<std::string>{"error in __gc (in gc)"} : std::vector<std::string>{},
       "1048576"},
      {"the callback", kCallbackBody,
       kFinalizerErrorsWarn
           ? std::vector<std::string>{}
           : std::vector<std::string>{"error in __gc metamethod (in OnResponse)\nin OnResponse of request \"q\" "
                                      "(id 1)"},  // 5.3 runs no message handler for it: no traceback
       kFinalizerErrorsWarn ? std::vector<std::string>{"error in __gc (in OnResponse)"} : std::vector<std::string>{},
       kFinalizerErrorsWarn ? "1048576" : "nil"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    const size_t before = DebugOutput().size();
    ScriptState& s = Load();
    ASSERT_EQ(s.Run(std::string("r = IPC.CreateObject() r.OnResponse = function(self) ") + c.callback +
                    " end assert(r:Request('q'))"),
              "");
    if (c.callback != kCallbackBody) {
      ASSERT_EQ(s.Run("collectgarbage() collectgarbage('setpause', 1000) "
                      "setmetatable({}, {__gc = function() error('in gc', 0) end})"),
                "");
    }
    ASSERT_TRUE(Respond(LastId(), "\"" + std::string(1u << 20, 'x') + "\""));
    ASSERT_EQ(s.Run("collectgarbage('setpause', 200)"), "");
    EXPECT_EQ(s.Show("length"), c.length);
    const std::vector<std::string> output = DebugOutput();
    EXPECT_EQ(std::vector<std::string>(output.begin() + static_cast<std::ptrdiff_t>(before), output.end()),
              c.reports);
    EXPECT_EQ(s.Warnings().Take(), c.warnings);
    states.clear();
    FakeChannel::Reset();
  }
}
