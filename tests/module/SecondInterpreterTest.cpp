// Two interpreters in one process: one manager, one destination name; each
// keeps its own IPC table and class, and each object calls back into the state
// that created it. The transport lives until the last state closes.
#include "tests/module/FakeDestAppName.h"
#include "tests/module/ModuleFixture.h"

#include <string>
#include <vector>

namespace {

const void* GlobalIPC(lua_State* L) {
  lua_getglobal(L, "IPC");
  const void* table = lua_topointer(L, -1);
  lua_pop(L, 1);
  return table;
}

const void* ClassMetatable(lua_State* L) {
  luaL_getmetatable(L, "IPCRequest");
  const void* table = lua_topointer(L, -1);
  lua_pop(L, 1);
  return table;
}

// One object per state, recording what its OnResponse received.
const char kAsker[] = R"(
answers = {}
r = IPC.CreateObject()
r.OnResponse = function(self) answers[#answers + 1] = self:GetData() end
)";

}  // namespace

TEST_F(ModuleTest, SecondInterpreterSharesTheManagerAndCallsBackItsOwnState) {
  ScriptState& a = Load();
  SetFakeDestAppName(nullptr);  // the second load gets no name: the first one stays
  ScriptState& b = Load();

  EXPECT_EQ(Manager().GetAttachedStates(), 2);
  EXPECT_EQ(FakeChannel::GetStats().creates, 1);
  EXPECT_NE(GlobalIPC(a.L()), GlobalIPC(b.L()));
  EXPECT_NE(ClassMetatable(a.L()), nullptr);
  EXPECT_NE(ClassMetatable(b.L()), nullptr);
  EXPECT_NE(ClassMetatable(a.L()), ClassMetatable(b.L()));

  ASSERT_EQ(a.Run(kAsker), "");
  ASSERT_EQ(b.Run(kAsker), "");
  ASSERT_EQ(a.Run("assert(r:Request('ask', 'a'))"), "");
  const int idA = LastId();
  ASSERT_EQ(b.Run("assert(r:Request('ask', 'b'))"), "");
  const int idB = LastId();
  // Answered in the other order: each lands in its own state.
  ASSERT_TRUE(Respond(idB, "\"for b\""));
  ASSERT_TRUE(Respond(idA, "\"for a\""));
  EXPECT_EQ(a.Show("answers"), "{1=\"for a\"}");
  EXPECT_EQ(b.Show("answers"), "{1=\"for b\"}");
  for (const FakeChannel::SentRequest& sent : FakeChannel::GetStats().sent) {
    EXPECT_EQ(sent.destApp, "dest-app");
  }

  // Closing a state with a pending request drops it silently; the other state
  // and the transport go on.
  ASSERT_EQ(a.Run("assert(r:Request('ask', 'a again'))"), "");
  const int idClosed = LastId();
  a.Close();
  EXPECT_EQ(Manager().GetAttachedStates(), 1);
  EXPECT_FALSE(Manager().IsPending(idClosed));
  EXPECT_EQ(FakeChannel::GetStats().closes, 0);
  ASSERT_TRUE(Respond(idClosed, "\"too late\""));  // dropped
  ASSERT_EQ(b.Run("assert(r:Request('ask', 'b again'))"), "");
  ASSERT_TRUE(Respond(LastId(), "\"for b again\""));
  EXPECT_EQ(b.Show("answers"), "{1=\"for b\",2=\"for b again\"}");

  // The last state to close tears the transport down: channel closed, event
  // thread joined, channel destroyed, window gone.
  ASSERT_EQ(b.Run("assert(r:Request('ask', 'pending at close'))"), "");
  b.Close();
  const FakeChannel::Stats stats = FakeChannel::GetStats();
  EXPECT_EQ(stats.log, (std::vector<std::string>{"create", "close", "destroy"}));
  EXPECT_EQ(Manager().GetAttachedStates(), 0);
  EXPECT_EQ(Manager().GetPendingCount(), 0u);
  EXPECT_EQ(Manager().GetWindow(), nullptr);
  EXPECT_FALSE(Manager().GetEventThread().IsStarted());
  EXPECT_EQ(Manager().GetEventThread().GetHandle(), nullptr);

  // A state opened afterwards sets the transport up again.
  ScriptState& c = Load();
  EXPECT_EQ(FakeChannel::GetStats().creates, 2);
  ASSERT_EQ(c.Run(kAsker), "");
  ASSERT_EQ(c.Run("assert(r:Request('ask', 'c'))"), "");
  ASSERT_TRUE(Respond(LastId(), "\"for c\""));
  EXPECT_EQ(c.Show("answers"), "{1=\"for c\"}");
}
