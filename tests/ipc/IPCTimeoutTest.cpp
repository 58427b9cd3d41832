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
  EXPECT_EQ(WinapiTimerCount(), 0u);  // nothing is left to time out
  FakeChannel::QueuePacket(id, "too late");
  ASSERT_TRUE(PumpUntil([] { return FakeChannel::GetStats().packetsReturned == 1; }));
  EXPECT_TRUE(handler.responses.empty());
  EXPECT_EQ(handler.timeouts, 1);
}

TEST_F(TimeoutTest, ATimerTickBeforeAnyDeadlineTimesNothingOut) {
  RecordingHandler handler;
  const int id = Request(handler);
  IPCTimerProc(Manager().GetWindow(), WM_TIMER, IPC_TICK_TIMER_ID, 0);
  EXPECT_EQ(handler.timeouts, 0);
  EXPECT_TRUE(Manager().IsPending(id));
  EXPECT_EQ(WinapiTimerCount(), 1u);  // armed again for the deadline
}

// Each timer tick times out what is due then, in sending order; the others
// stay pending, under the one timer.
TEST_F(TimeoutTest, DueRequestsTimeOutInSendingOrderAndTheRestWait) {
  std::vector<RecordingHandler> handlers(4);
  std::vector<int> order;
  std::vector<int> ids;
  for (int i = 0; i < 4; ++i) {
    handlers[i].duringTimeout = [&order, i] { order.push_back(i); };
    ids.push_back(Request(handlers[i]));
  }
  EXPECT_EQ(WinapiTimerCount(), 1u);
  Manager().MakeDue(ids[2]);
  Manager().MakeDue(ids[0]);
  FireTimeout(ids[1]);
  EXPECT_EQ(order, (std::vector<int>{2, 0, 1}));
  EXPECT_TRUE(Manager().IsPending(ids[3]));
  EXPECT_EQ(WinapiTimerCount(), 1u);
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
