// Request objects made inside a coroutine: their callbacks run on the state's
// main thread, whether the coroutine has finished (and been collected) or is
// suspended when the outcome arrives.
#include "tests/module/ModuleFixture.h"


TEST_F(ModuleTest, CoroutineFinishedAndCollectedBeforeTheOutcome) {
  ScriptState& s = Load();
  ASSERT_EQ(s.Run(R"(
    outcomes = {}
    local function make(name)
      local co = coroutine.create(function()
        local r = IPC.CreateObject()
        local function record(kind)
          return function(self)
            local _, onMain = coroutine.running()
            outcomes[name] = { kind = kind, onMain = onMain, data = self:GetData() }
          end
        end
        r.OnResponse = record("response")
        r.OnTimeout = record("timeout")
        assert(r:Request(name))
        return r
      end)
      local _, r = assert(coroutine.resume(co))
      return r, setmetatable({ co }, { __mode = "v" })
    end
    answered, answeredCo = make("answered")
    timedOut, timedOutCo = make("timedOut")
    collectgarbage()
    collectgarbage()
    assert(answeredCo[1] == nil and timedOutCo[1] == nil, "coroutines collected")
  )"), "");
  ASSERT_TRUE(Respond(1, "\"ok\""));
  FireTimeout(2);
  EXPECT_EQ(s.Show("outcomes"),
            "{\"answered\"={\"data\"=\"ok\",\"kind\"=\"response\",\"onMain\"=true},"
            "\"timedOut\"={\"kind\"=\"timeout\",\"onMain\"=true}}");
}

TEST_F(ModuleTest, CoroutineSuspendedWhenTheOutcomeArrives) {
  ScriptState& s = Load();
  ASSERT_EQ(s.Run(R"(
    co = coroutine.create(function()
      local r = IPC.CreateObject()
      r.OnResponse = function(self)
        local _, main = coroutine.running()
        onMain, inCallback, status = main, self:GetData(), coroutine.status(co)
      end
      assert(r:Request("q"))
      coroutine.yield()
      afterResume = r:GetData()
    end)
    assert(coroutine.resume(co))
  )"), "");
  ASSERT_TRUE(Respond(1, "5"));
  EXPECT_EQ(s.Show("{onMain, inCallback, status}"), "{1=true,2=5,3=\"suspended\"}");
  ASSERT_EQ(s.Run("assert(coroutine.resume(co))"), "");
  EXPECT_EQ(s.Show("{afterResume, coroutine.status(co)}"), "{1=5,2=\"dead\"}");
}

// The state closes while a suspended coroutine holds the only reference to a
// pending object: it is cancelled without a callback.
TEST_F(ModuleTest, CoroutineSuspendedWhenTheStateCloses) {
  ScriptState& s = Load();
  ASSERT_EQ(s.Run(R"(
    co = coroutine.wrap(function()
      local r = IPC.CreateObject()
      r.OnResponse = function() print("must not run") end
      r.OnTimeout = r.OnResponse
      assert(r:Request("q"))
      coroutine.yield()
    end)
    co()
  )"), "");
  ASSERT_EQ(Manager().GetPendingCount(), 1u);
  s.Close();
  EXPECT_EQ(Manager().GetPendingCount(), 0u);
  EXPECT_EQ(Manager().GetAttachedStates(), 0);
}
