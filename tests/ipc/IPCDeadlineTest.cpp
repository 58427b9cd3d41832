// Deadlines kept by the manager itself: the queue in order of sending, and
// time-outs that come on time while packets keep the message queue busy.
#include "tests/ipc/TransportFixture.h"

#include "ipc/IPCDeadlines.h"
#include "ipc/IPCMessageWindow.h"

#include <chrono>
#include <set>
#include <vector>

namespace {

using Clock = IPCDeadlines::Clock;
using std::chrono::milliseconds;

std::vector<int32_t> TakeAllDue(IPCDeadlines& deadlines, Clock::time_point asOf) {
  std::vector<int32_t> ids;
  int32_t id = 0;
  while (deadlines.TakeDue(asOf, id)) ids.push_back(id);
  return ids;
}

TEST(Deadlines, FallDueInOrderOfSendingAndNoneEarly) {
  const Clock::time_point t0{};
  IPCDeadlines deadlines;
  deadlines.Add(1, t0 + milliseconds(5000));
  deadlines.Add(2, t0 + milliseconds(5000));
  deadlines.Add(3, t0 + milliseconds(5007));
  EXPECT_FALSE(deadlines.HasDue(t0 + milliseconds(4999)));
  EXPECT_EQ(TakeAllDue(deadlines, t0 + milliseconds(4999)), std::vector<int32_t>{});
  EXPECT_TRUE(deadlines.HasDue(t0 + milliseconds(5000)));
  EXPECT_EQ(TakeAllDue(deadlines, t0 + milliseconds(5006)), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(TakeAllDue(deadlines, t0 + milliseconds(9000)), std::vector<int32_t>{3});
  EXPECT_EQ(deadlines.Size(), 0u);
}

TEST(Deadlines, ARepeatedIdKeepsOnlyItsNewestDeadline) {
  const Clock::time_point t0{};
  IPCDeadlines deadlines;
  deadlines.Add(7, t0 + milliseconds(5000));
  deadlines.Add(8, t0 + milliseconds(5001));
  deadlines.Add(7, t0 + milliseconds(6000));  // the channel gave 7 out again
  EXPECT_EQ(TakeAllDue(deadlines, t0 + milliseconds(5999)), std::vector<int32_t>{8});
  EXPECT_EQ(TakeAllDue(deadlines, t0 + milliseconds(6000)), std::vector<int32_t>{7});
}

TEST(Deadlines, PruneDropsEndedRequestsAndStaysNearThePendingCount) {
  const Clock::time_point t0{};
  IPCDeadlines deadlines;
  std::set<int32_t> pending;
  const auto isPending = [&pending](int32_t id) { return pending.count(id) != 0; };
  // Request 1 waits; 1000 later ones are answered one by one behind it.
  deadlines.Add(1, t0);
  pending.insert(1);
  size_t largest = 0;
  for (int32_t id = 2; id <= 1001; ++id) {
    deadlines.Add(id, t0 + milliseconds(id));
    pending.insert(id);
    deadlines.Prune(isPending, pending.size());
    pending.erase(id);
    largest = std::max(largest, deadlines.Size());
  }
  EXPECT_LE(largest, 2 * 2 + 64 + 1u);
  deadlines.Prune(isPending, pending.size());
  pending.erase(1);
  deadlines.Prune(isPending, pending.size());
  EXPECT_EQ(deadlines.Size(), 0u);
}

class DeadlineTest : public TransportTest {
 protected:
  // The packet for `id` arrives and is announced at once, as the event thread
  // announces it (a packet message when the count of announced packets leaves
  // 0), but on this thread, before the answer being handled is done with.
  void AnswerAtOnce(int id) {
    FakeChannel::QueuePacketWithoutEvent(id, "pong");
    IPCEventThread& events = Manager().GetEventThread();
    const int announced = events.TakeAnnouncedPackets();
    events.ReturnAnnouncedPackets(announced + 1);
    if (announced == 0) {
      ASSERT_TRUE(PostMessageW(Manager().GetWindow(), IPC_MSG_PACKET, 0, 0));
    }
  }
};

// 50 requests (fewer than one packet message delivers) stay in flight, each
// answered at once and sent again from its OnResponse. Each packet message
// leads to the next before it is done, so the host loop never finds its queue
// empty and the window timers never fire; the unanswered request still times
// out on time.
TEST_F(DeadlineTest, TimeOutComesOnTimeUnderSteadyTraffic) {
  const auto start = Clock::now();
  RecordingHandler unanswered;
  Clock::time_point timedOutAt;
  unanswered.duringTimeout = [&] { timedOutAt = Clock::now(); };
  ASSERT_NE(Request(unanswered), 0);

  bool keepGoing = true;
  int answers = 0;
  int answersAfterDeadline = 0;
  std::vector<RecordingHandler> busy(50);
  for (RecordingHandler& handler : busy) {
    handler.duringResponse = [&, h = &handler] {
      ++answers;
      if (unanswered.timeouts == 1) ++answersAfterDeadline;
      h->responses.clear();
      if (Clock::now() - start > milliseconds(8000)) keepGoing = false;  // starved: give up
      if (!keepGoing) return;
      const int id = Request(*h);
      ASSERT_NE(id, 0);
      AnswerAtOnce(id);
    };
    const int id = Request(handler);
    ASSERT_NE(id, 0);
    AnswerAtOnce(id);
  }
  // Traffic goes on a little past the time-out, then winds down.
  ASSERT_TRUE(PumpUntil([&] { return answersAfterDeadline >= 1000 || !keepGoing; }));
  keepGoing = false;
  ASSERT_TRUE(PumpUntil([&] { return Manager().GetPendingCount() == 0; }));

  EXPECT_EQ(unanswered.timeouts, 1);
  EXPECT_TRUE(unanswered.responses.empty());
  const auto late = std::chrono::duration_cast<milliseconds>(timedOutAt - start);
  EXPECT_GE(late.count(), 5000);
  EXPECT_LE(late.count(), 5500) << "after " << answers << " answers";
  for (const RecordingHandler& handler : busy) EXPECT_EQ(handler.timeouts, 0);
}

// An answer that reached the host before the deadline passed is delivered,
// even when the host thread comes to it only after the deadline.
TEST_F(DeadlineTest, AnswerWaitingInTheQueueBeatsItsOverdueDeadline) {
  RecordingHandler first;
  RecordingHandler second;
  const int firstId = Request(first);
  const int secondId = Request(second);
  FakeChannel::QueuePacket(firstId, "one");
  FakeChannel::QueuePacket(secondId, "two");
  FakeChannel::AwaitEventsTaken(2);
  Sleep(IPC_REQUEST_TIMEOUT_MS + 100);  // the host thread is busy past both deadlines
  ASSERT_TRUE(PumpUntil([&] { return !Manager().IsPending(secondId); }));
  Drain();
  EXPECT_EQ(first.responses, std::vector<std::string>{"one"});
  EXPECT_EQ(second.responses, std::vector<std::string>{"two"});
  EXPECT_EQ(first.timeouts + second.timeouts, 0);
}

// Whatever way the requests end, the deadline queue does not outgrow them.
TEST_F(DeadlineTest, EndedRequestsLeaveTheDeadlineQueue) {
  RecordingHandler waiting;
  Request(waiting);
  std::vector<RecordingHandler> answered(500);
  for (RecordingHandler& handler : answered) FakeChannel::QueuePacket(Request(handler), "x");
  ASSERT_TRUE(PumpUntil([&] { return Manager().GetPendingCount() == 1; }));
  EXPECT_LE(Manager().GetDeadlineCount(), 2 * 1 + 64u);
  // Sent and cancelled again and again, with no packet coming in between.
  for (RecordingHandler& handler : answered) Manager().Cancel(Request(handler));
  EXPECT_LE(Manager().GetDeadlineCount(), 2 * 1 + 64 + 1u);
  EXPECT_EQ(Manager().GetPendingCount(), 1u);
}

}  // namespace
