// Time-outs: one OnTimeout, the entry gone, late responses dropped.
#include "tests/ipc/TransportFixture.h"

#include "platform_test_hooks.h"

namespace {

using TimeoutTest = TransportTest;

TEST_F(TimeoutTest, TimerCallsOnTimeoutOnceAndDropsTheLateResponse) {
  RecordingHandler handler;
  const int id = Request(handler);
  FireTimeout(id);
  EXPECT_EQ(handler.timeouts, 1);
  EXPECT_EQ(handler.threads, std::vector<DWORD>{GetCurrentThreadId()});
  EXPECT_FALSE(Manager().IsPending(id));
  EXPECT_EQ(WinapiTimerCount(), 0u);  // killed at its first expiry
  FakeChannel::QueuePacket(id, "too late");
  ASSERT_TRUE(PumpUntil([] { return FakeChannel::GetStats().packetsReturned == 1; }));
  EXPECT_TRUE(handler.responses.empty());
  EXPECT_EQ(handler.timeouts, 1);
}

TEST_F(TimeoutTest, TimerOfARequestNoLongerPendingIsOnlyKilled) {
  RecordingHandler handler;
  const int id = Request(handler);
  // A timer whose entry is gone (as after a failed bookkeeping): killed, no call.
  Manager().AddPending(&handler, id + 1);
  Manager().Cancel(id + 1);
  IPCTimerProc(Manager().GetWindow(), WM_TIMER, static_cast<UINT_PTR>(id + 1), 0);
  IPCTimerProc(Manager().GetWindow(), WM_TIMER, 0, 0);
  EXPECT_EQ(handler.timeouts, 0);
  EXPECT_TRUE(Manager().IsPending(id));
}

TEST_F(TimeoutTest, NegativeRequestIdsTimeOutToo) {
  FakeChannel::SetNextSendIds({-5});
  RecordingHandler handler;
  const int id = Request(handler);
  ASSERT_EQ(id, -5);
  FireTimeout(id);
  EXPECT_EQ(handler.timeouts, 1);
}

}  // namespace
