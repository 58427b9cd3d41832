// IPC.Run where only the Linux stand-in can look: its wake-up timer, and a
// SetTimer that fails.
#include "tests/module/ModuleFixture.h"

#include "ipc/IPCMessageLoop.h"
#include "platform_test_hooks.h"

TEST_F(ModuleTest, RunLeavesNoTimerBehind) {
  ScriptState& s = Load();
  ASSERT_EQ(s.Run("request = IPC.CreateObject(); assert(request:Request('silent'))"), "");
  ASSERT_EQ(s.Run("assert(IPC.Run(15) == 'timeout')"), "");
  EXPECT_FALSE(WinapiGetTimerInfo(Manager().GetWindow(), IPC_RUN_TIMER_ID, nullptr, nullptr));
}

// Without its timer the loop could not keep its time: the error is raised,
// nothing is left set, and the request stays pending.
TEST_F(ModuleTest, RunReportsATimerThatCannotBeSet) {
  ScriptState& s = Load();
  ASSERT_EQ(s.Run("request = IPC.CreateObject(); assert(request:Request('silent'))"), "");
  const size_t previous = WinapiSetUserObjectLimit(WinapiUserObjectCount());
  const std::string error = s.Run("local r = IPC.Run(50); return r");
  WinapiSetUserObjectLimit(previous);
  EXPECT_EQ(error, "test:1: IPC.Run: SetTimer failed (error 1158)");
  EXPECT_FALSE(WinapiGetTimerInfo(Manager().GetWindow(), IPC_RUN_TIMER_ID, nullptr, nullptr));
  EXPECT_TRUE(Manager().IsPending(LastId()));
}
