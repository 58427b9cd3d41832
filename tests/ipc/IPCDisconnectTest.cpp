// The message window's own messages: their numbers, and the disconnect
// notification.
#include "tests/ipc/TransportFixture.h"

#include "ipc/IPCMessageWindow.h"

namespace {

using MessageWindowTest = TransportTest;

// The answer is set before the event is pushed, because the query may follow as soon as the event
// is taken.
TEST_F(MessageWindowTest, ConfirmedDisconnectAsksTheLoopToQuitWithZero) {
  FakeChannel::SetDisconnected(true);
  FakeChannel::PushEvent(KIV_EVENT_DISCONNECT);
  EXPECT_FALSE(PumpUntil([] { return false; }));  // runs until the quit
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(lastQuitCode, 0);
  EXPECT_EQ(FakeChannel::GetStats().disconnectCalls, 1);
  EXPECT_TRUE(Manager().IsOpen());  // nothing else happens
}

TEST_F(MessageWindowTest, UnconfirmedDisconnectChangesNothing) {
  FakeChannel::SetDisconnected(false);
  FakeChannel::PushEvent(KIV_EVENT_DISCONNECT);
  // The query proves the event was handled; draining afterwards lets a wrongly requested quit show
  // up before quits is checked.
  ASSERT_TRUE(PumpUntil([] { return FakeChannel::GetStats().disconnectCalls == 1; }));
  Drain();
  EXPECT_EQ(quits, 0);
  EXPECT_TRUE(Manager().IsOpen());
}

// Both numbers lie in the range from WM_USER that Windows leaves to a window class: 1024 + 1001 =
// 2025.
TEST(MessageNumbers, AreThePrivateOnes) {
  EXPECT_EQ(IPC_MSG_PACKET, 2025u);
  EXPECT_EQ(IPC_MSG_DISCONNECT, 2026u);
  EXPECT_STREQ(IPC_MSG_WIN_CLASS_NAME, L"KIV_IPC_MSG_WIN_CLASS");
}

}  // namespace
