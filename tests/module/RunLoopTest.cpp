// IPC.Run: the message loop run from a script. It ends when nothing is
// pending, when its time is up, or on a quit request, which it posts again
// for any outer loop; inside a delivery it is refused.
#include "tests/module/ModuleFixture.h"

#include "platform_test_hooks.h"

#include <chrono>
#include <string>

namespace {

const char kRefused[] =
    "IPC.Run: the message loop is running already (inside a callback or a resumed IPC.Call)";

// The id the fake channel gives the next send (ids count up from 1).
int NextId() { return FakeChannel::GetStats().sends + 1; }

}  // namespace

TEST_F(ModuleTest, RunIsIdleAtOnceWithNothingPending) {
  ScriptState& s = Load();
  ASSERT_EQ(s.Run("results = { table.pack(IPC.Run()), table.pack(IPC.Run(100)) }"), "");
  EXPECT_EQ(s.Show("results"), "{1={1=\"idle\",\"n\"=1},2={1=\"idle\",\"n\"=1}}");
  EXPECT_EQ(FakeChannel::GetStats().sends, 0);
}

// Answers arrive while the loop runs: callbacks and IPC.Call resumes run in it,
// requests they send keep it going, and it ends once the last has come.
TEST_F(ModuleTest, RunDeliversUntilNothingIsPending) {
  ScriptState& s = Load();
  const int first = NextId();
  FakeChannel::QueuePacket(first, "1");
  FakeChannel::QueuePacket(first + 1, "2");
  FakeChannel::QueuePacket(first + 2, "3");
  ASSERT_EQ(s.Run(R"(
    log = {}
    request = IPC.CreateObject()
    request.OnResponse = function(self)
      log[#log + 1] = "response " .. self:GetData()
      coroutine.wrap(function()
        log[#log + 1] = "call " .. IPC.Call("a")
        log[#log + 1] = "call " .. IPC.Call("b")
      end)()
    end
    assert(request:Request("first"))
    local reason = table.concat({ IPC.Run() }, " ")  -- before the index is taken
    log[#log + 1] = reason
  )"), "");
  EXPECT_EQ(s.Show("log"), "{1=\"response 1\",2=\"call 2\",3=\"call 3\",4=\"idle\"}");
  EXPECT_EQ(FakeChannel::GetStats().sends, 3);
  EXPECT_EQ(Manager().GetPendingCount(), 0u);
  EXPECT_TRUE(DebugOutput().empty());
}

// From a coroutine of the main chunk (not a delivery), as from the main thread.
TEST_F(ModuleTest, RunFromACoroutine) {
  ScriptState& s = Load();
  FakeChannel::QueuePacket(NextId(), "\"x\"");
  ASSERT_EQ(s.Run(R"(
    request = IPC.CreateObject()
    request.OnResponse = function(self) answer = self:GetData() end
    assert(request:Request("q"))
    reason = coroutine.wrap(function() return IPC.Run() end)()
  )"), "");
  EXPECT_EQ(s.Show("{ answer, reason }"), "{1=\"x\",2=\"idle\"}");
}

// With requests still pending the time limit ends it; 0 never waits. The
// request is left pending.
TEST_F(ModuleTest, RunEndsWhenItsTimeIsUp) {
  ScriptState& s = Load();
  ASSERT_EQ(s.Run("request = IPC.CreateObject(); assert(request:Request('silent'))"), "");
  const int id = LastId();
  for (int ms : {0, 30}) {
    SCOPED_TRACE(ms);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(s.Run("results = table.pack(IPC.Run(" + std::to_string(ms) + "))"), "");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(s.Show("results"), "{1=\"timeout\",\"n\"=1}");
    EXPECT_GE(elapsed, std::chrono::milliseconds(ms));
    EXPECT_LT(elapsed, std::chrono::milliseconds(IPC_REQUEST_TIMEOUT_MS));
    EXPECT_TRUE(Manager().IsPending(id));
  }
}

// An answer that comes within the limit ends it as idle.
TEST_F(ModuleTest, RunWithALimitEndsIdleWhenTheAnswerComes) {
  ScriptState& s = Load();
  FakeChannel::QueuePacket(NextId(), "5");
  ASSERT_EQ(s.Run(R"(
    request = IPC.CreateObject()
    request.OnResponse = function(self) answer = self:GetData() end
    assert(request:Request("q"))
    results = table.pack(IPC.Run(20000))
  )"), "");
  EXPECT_EQ(s.Show("{ answer, results }"), "{1=5,2={1=\"idle\",\"n\"=1}}");
}

// A quit request ends it with its code, and stays for the outer loop: the
// host's own quit, and the module's on a confirmed disconnect.
TEST_F(ModuleTest, RunEndsOnAQuitAndPostsItAgain) {
  ScriptState& s = Load();
  ASSERT_EQ(s.Run("request = IPC.CreateObject(); assert(request:Request('silent'))"), "");
  PostQuitMessage(7);
  ASSERT_EQ(s.Run("results = table.pack(IPC.Run())"), "");
  EXPECT_EQ(s.Show("results"), "{1=\"quit\",2=7,\"n\"=2}");
  Drain();
  EXPECT_EQ(quits, 1);

  FakeChannel::SetDisconnected(true);
  FakeChannel::PushEvent(1);
  ASSERT_EQ(s.Run("results = table.pack(IPC.Run(20000))"), "");
  EXPECT_EQ(s.Show("results"), "{1=\"quit\",2=0,\"n\"=2}");
  Drain();
  EXPECT_EQ(quits, 2);
  EXPECT_TRUE(Manager().IsPending(LastId()));
}

// Inside a delivery the loop is running already: a callback, a time-out, a
// resumed IPC.Call, and a coroutine started by a callback are refused,
// whether the host's loop or IPC.Run delivers.
TEST_F(ModuleTest, RunIsRefusedInsideADelivery) {
  struct Case {
    const char* name;
    const char* setUp;  // sends one request; its outcome calls note(pcall(IPC.Run))
    bool timesOut;
  };
  const Case cases[] = {
      {"OnResponse", "r = IPC.CreateObject(); r.OnResponse = function() note(pcall(IPC.Run)) end; "
                     "assert(r:Request('q'))", false},
      {"OnTimeout", "r = IPC.CreateObject(); r.OnTimeout = function() note(pcall(IPC.Run, 10)) end; "
                    "assert(r:Request('q'))", true},
      {"IPC.Call", "coroutine.wrap(function() IPC.Call('q'); note(pcall(IPC.Run)) end)()", false},
      {"coroutine of a callback",
       "r = IPC.CreateObject(); r.OnResponse = function() "
       "coroutine.wrap(function() note(pcall(IPC.Run, 0)) end)() end; assert(r:Request('q'))",
       false},
  };
  ScriptState& s = Load();
  ASSERT_EQ(s.Run("function note(...) notes[#notes + 1] = table.pack(...) end"), "");
  const std::string expected = std::string("{1={1=false,2=\"") + kRefused + "\",\"n\"=2}}";
  for (bool byRun : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (byRun ? ", IPC.Run" : ", host loop"));
      ASSERT_EQ(s.Run(std::string("notes = {}; ") + c.setUp), "");
      const int id = LastId();
      if (c.timesOut) {
        Manager().MakeDue(id);
        ASSERT_TRUE(WinapiFireTimerNow(Manager().GetWindow(), IPC_TICK_TIMER_ID));
      } else {
        FakeChannel::QueuePacket(id, "1");
      }
      if (byRun) {
        ASSERT_EQ(s.Run("assert(IPC.Run(20000) == 'idle')"), "");
      } else {
        ASSERT_TRUE(Pump([&] { return !Manager().IsPending(id); }));
      }
      EXPECT_EQ(s.Show("notes"), expected);
    }
  }
  EXPECT_TRUE(DebugOutput().empty());
}

// Arguments are checked as Lua's own functions check theirs.
TEST_F(ModuleTest, RunArgumentErrors) {
  struct Case {
    const char* args;
    const char* message;
  };
  const Case cases[] = {
      {"-1", "bad argument #1 to 'Run' (value out of range)"},
      {"math.mininteger", "bad argument #1 to 'Run' (value out of range)"},
      {"1.5", "bad argument #1 to 'Run' (number has no integer representation)"},
      {"'soon'", "bad argument #1 to 'Run' (number expected, got string)"},
      {"{}", "bad argument #1 to 'Run' (number expected, got table)"},
      {"true", "bad argument #1 to 'Run' (number expected, got boolean)"},
  };
  ScriptState& s = Load();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(s.Run(std::string("local r = IPC.Run(") + c.args + "); return r"),
              std::string("test:1: ") + c.message);
  }
  // What Lua converts is accepted: a numeric string, an integral float.
  ASSERT_EQ(s.Run("results = { IPC.Run('10'), IPC.Run(2.0), IPC.Run(nil) }"), "");
  EXPECT_EQ(s.Show("results"), "{1=\"idle\",2=\"idle\",3=\"idle\"}");
}
