// The transport tick: time-outs on time however busy the loop is, the one
// ordering rule between an answer and its deadline, a failing handler, and
// many requests pending under the one timer.
#include "tests/ipc/TransportFixture.h"

#include "ipc/IPCMessageWindow.h"
#include "platform_test_hooks.h"
#include "tests/support/RefusedAllocation.h"

#include <chrono>
#include <vector>

namespace {

using Clock = IPCManager::Clock;
using std::chrono::milliseconds;

long long MsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<milliseconds>(to - from).count();
}

// Keeps the host thread busy for `ms`, as a script's slow callback does.
void BusyFor(milliseconds ms) {
  const Clock::time_point until = Clock::now() + ms;
  while (Clock::now() < until) {
  }
}

class TickTest : public TransportTest {
 protected:
  // The packet for `id` arrives and is announced at once, as the event thread
  // announces it (a packet message when the flag was clear), but on this
  // thread, before the answer being handled is done with.
  void AnswerAtOnce(int id) {
    FakeChannel::QueuePacketWithoutEvent(id, "pong");
    if (Manager().GetEventThread().Announce()) {
      ASSERT_TRUE(PostMessageW(Manager().GetWindow(), IPC_MSG_PACKET, 0, 0));
    }
  }
};

// 50 requests stay in flight, each answered at once and sent again from its
// OnResponse. Each tick leads to the next before it is done, so the host loop
// never finds its queue empty and the window timer never fires; the
// unanswered request still times out on time.
TEST_F(TickTest, TimeOutComesOnTimeUnderSteadyTraffic) {
  // The event thread clears its flag before its first wait: let it get there
  // before this thread announces anything.
  FakeChannel::HoldWaits(true);
  FakeChannel::AwaitHeldWait();
  FakeChannel::HoldWaits(false);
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

// The ordering rule: a request whose deadline passes while answers wait in
// the channel gives them IPCManager::kAnswerGrace. A backlog of 300 answers,
// each callback taking 1 ms, is worked through in many ticks; the deadlines
// of three requests pass as it begins. The answer the loop reaches a few
// milliseconds later wins; the one it reaches far beyond the grace loses to
// the time-out, which comes once the grace is over, as does the time-out of
// the request that gets no answer.
TEST_F(TickTest, AnAnswerReachedWithinTheGraceBeatsItsDeadlineAndALaterOneLoses) {
  RecordingHandler early, late, unanswered;
  const int earlyId = Request(early);
  const int lateId = Request(late);
  const int unansweredId = Request(unanswered);
  Clock::time_point dueAt, lateTimedOutAt, unansweredTimedOutAt;
  late.duringTimeout = [&] { lateTimedOutAt = Clock::now(); };
  unanswered.duringTimeout = [&] { unansweredTimedOutAt = Clock::now(); };
  constexpr int kBacklog = 300;
  std::vector<RecordingHandler> fillers(kBacklog);
  for (int i = 0; i < kBacklog; ++i) {
    fillers[i].duringResponse = [&, i] {
      if (i == 0) {
        dueAt = Clock::now();
        for (int id : {earlyId, lateId, unansweredId}) Manager().MakeDue(id);
      }
      BusyFor(milliseconds(1));
    };
    const int id = Request(fillers[i]);
    if (i == 3) FakeChannel::QueuePacket(earlyId, "early");
    if (i == 150) FakeChannel::QueuePacket(lateId, "late");
    FakeChannel::QueuePacket(id, "filler");
  }
  ASSERT_TRUE(PumpUntil([&] { return FakeChannel::GetStats().packetsReturned == kBacklog + 2; }));

  EXPECT_EQ(early.responses, std::vector<std::string>{"early"});
  EXPECT_EQ(early.timeouts, 0);
  EXPECT_EQ(late.responses, std::vector<std::string>{});
  EXPECT_EQ(late.timeouts, 1);
  EXPECT_EQ(unanswered.timeouts, 1);
  const auto grace = IPCManager::kAnswerGrace.count();
  for (Clock::time_point timedOutAt : {lateTimedOutAt, unansweredTimedOutAt}) {
    EXPECT_GE(MsBetween(dueAt, timedOutAt), grace);
    EXPECT_LE(MsBetween(dueAt, timedOutAt), grace + 1 + 50);  // one callback and a little
  }
  EXPECT_EQ(Manager().GetPendingCount(), 0u);
}

// A handler that runs out of memory inside the tick: nothing leaves the window
// procedure, its packet goes back and its request ends, and the next tick
// delivers the rest.
TEST_F(TickTest, AHandlerOutOfMemoryEndsItsRequestAndTheNextTickGoesOn) {
  RecordingHandler failing, next;
  failing.duringResponse = [] {
    RefusedAllocation refuse;
    std::vector<char> bytes(64);
    bytes[0] = 1;
  };
  const int failingId = Request(failing);
  const int nextId = Request(next);
  FakeChannel::QueuePacket(failingId, "first");
  FakeChannel::QueuePacket(nextId, "second");
  ASSERT_TRUE(PumpUntil([&] { return !next.responses.empty(); }));
  EXPECT_EQ(failing.responses, std::vector<std::string>{"first"});
  EXPECT_EQ(next.responses, std::vector<std::string>{"second"});
  EXPECT_FALSE(Manager().IsPending(failingId));
  EXPECT_EQ(DebugOutput(), std::vector<std::string>{
                               "IPCManager: a delivery failed for want of memory; the next tick "
                               "goes on."});
  EXPECT_EQ(FakeChannel::GetStats().packetsReturned, 2);
}

// Twice as many requests pending as the process may hold USER objects: every
// one is sent, the manager holds one timer throughout, and every one times
// out on time.
TEST_F(TickTest, TwentyThousandPendingTimeOutOnTimeUnderOneTimer) {
  constexpr int kCount = 20000;
  std::vector<RecordingHandler> handlers(kCount);
  std::vector<Clock::time_point> sentAt(kCount), timedOutAt(kCount);
  int timedOut = 0;
  for (int i = 0; i < kCount; ++i) {
    handlers[i].duringTimeout = [&, i] {
      timedOutAt[i] = Clock::now();
      ++timedOut;
    };
    sentAt[i] = Clock::now();
    ASSERT_NE(Request(handlers[i]), 0) << "request " << i;
  }
  // Checked once all are pending, where a timer per request would peak (on
  // Win32 the count probes every id, too slowly to repeat).
  EXPECT_EQ(WinapiTimerCount(), 1u);
  ASSERT_TRUE(PumpUntil([&] { return timedOut == kCount; }));
  long long earliest = 1 << 30, latest = 0;
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(handlers[i].timeouts, 1);
    earliest = std::min(earliest, MsBetween(sentAt[i], timedOutAt[i]));
    latest = std::max(latest, MsBetween(sentAt[i], timedOutAt[i]));
  }
  EXPECT_GE(earliest, 5000);
  EXPECT_LE(latest, 5500);
}

}  // namespace
