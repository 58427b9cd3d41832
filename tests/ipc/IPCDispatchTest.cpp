// Packets: one fetch, one dispatch and one give-back per event on the host
// thread; drops; two pending requests; handlers that re-enter the manager.
#include "tests/ipc/TransportFixture.h"

#include "platform_test_hooks.h"

#include <algorithm>
#include <memory>
#include <new>

namespace {

using DispatchTest = TransportTest;

bool Returned(int count) { return FakeChannel::GetStats().packetsReturned >= count; }

// The tick fetches until the channel is empty: a second fetch finds it so.
TEST_F(DispatchTest, PacketEventFetchesDispatchesAndGivesBackOnceOnTheHostThread) {
  RecordingHandler handler;
  const int id = Request(handler);
  ASSERT_NE(id, 0);
  FakeChannel::QueuePacket(id, std::string("{\"a\":1}\0", 8));
  ASSERT_TRUE(PumpUntil([] { return Returned(1); }));
  Drain();
  const DWORD host = GetCurrentThreadId();
  auto stats = FakeChannel::GetStats();
  EXPECT_EQ(stats.recvCalls, 2);
  EXPECT_EQ(stats.packetsReturned, 1);
  EXPECT_EQ(stats.recvThreads, (std::vector<DWORD>{host, host}));
  EXPECT_EQ(stats.returnThreads, std::vector<DWORD>{host});
  ASSERT_EQ(handler.responses.size(), 1u);
  EXPECT_EQ(handler.responses[0], std::string("{\"a\":1}\0", 8));
  EXPECT_EQ(handler.threads, std::vector<DWORD>{host});
  EXPECT_EQ(handler.timeouts, 0);
  EXPECT_FALSE(Manager().IsPending(id));
}

TEST_F(DispatchTest, EventWithoutPacketDoesNothing) {
  RecordingHandler handler;
  Request(handler);
  FakeChannel::PushEvent(KIV_EVENT_PACKET);
  ASSERT_TRUE(PumpUntil([] { return FakeChannel::GetStats().recvCalls == 1; }));
  EXPECT_EQ(FakeChannel::GetStats().packetsReturned, 0);
  EXPECT_TRUE(handler.responses.empty());
}

struct DroppedPacket {
  const char* name;
  int idOffset;  // added to the id of the pending request; the id itself if 0
  bool useZero;
};

void PrintTo(const DroppedPacket& c, std::ostream* os) { *os << c.name; }

class DroppedPacketTest : public TransportTest,
                          public ::testing::WithParamInterface<DroppedPacket> {};

TEST_P(DroppedPacketTest, IsGivenBackWithoutAnyCall) {
  RecordingHandler handler;
  const int id = Request(handler);
  const int packetId = GetParam().useZero ? 0 : id + GetParam().idOffset;
  FakeChannel::QueuePacket(packetId, "late");
  ASSERT_TRUE(PumpUntil([] { return Returned(1); }));
  EXPECT_TRUE(handler.responses.empty());
  EXPECT_EQ(handler.timeouts, 0);
  EXPECT_TRUE(Manager().IsPending(id));
  EXPECT_EQ(WinapiTimerCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Dispatch, DroppedPacketTest,
                         ::testing::Values(DroppedPacket{"IdZero", 0, true},
                                           DroppedPacket{"UnknownId", 1000, false},
                                           DroppedPacket{"NegativeUnknownId", -1000000, false}),
                         [](const ::testing::TestParamInfo<DroppedPacket>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(DispatchTest, ResponseForACancelledRequestIsDropped) {
  RecordingHandler handler;
  const int id = Request(handler);
  Manager().Cancel(id);
  FakeChannel::QueuePacket(id, "late");
  ASSERT_TRUE(PumpUntil([] { return Returned(1); }));
  EXPECT_TRUE(handler.responses.empty());
}

TEST_F(DispatchTest, TwoPendingRequestsEndIndependently) {
  RecordingHandler first, second;
  const int a = Request(first);
  const int b = Request(second);
  ASSERT_NE(a, b);
  EXPECT_EQ(WinapiTimerCount(), 1u);  // one timer for both
  FakeChannel::QueuePacket(b, "for b");
  ASSERT_TRUE(PumpUntil([] { return Returned(1); }));
  EXPECT_EQ(second.responses, std::vector<std::string>{"for b"});
  EXPECT_TRUE(first.responses.empty());
  EXPECT_TRUE(Manager().IsPending(a));
  FireTimeout(a);
  EXPECT_EQ(first.timeouts, 1);
  EXPECT_EQ(second.timeouts, 0);
  EXPECT_EQ(Manager().GetPendingCount(), 0u);
}

// A handler may take the packet being dispatched: only that packet, only
// once, and the tick then leaves it to the handler. A nested tick inside the
// handler offers its own packet and puts the outer one back afterwards.
TEST_F(DispatchTest, HandlerTakesTheDispatchedPacketOnce) {
  RecordingHandler outer, inner;
  const int outerId = Request(outer);
  const int innerId = Request(inner);
  SharePacket* innerTaken = nullptr;
  inner.duringResponse = [&] {
    innerTaken = Manager().TakeDeliveredPacket(inner.lastData);
  };
  SharePacket* outerTaken = nullptr;
  SharePacket* takenTwice = nullptr;
  SharePacket* otherData = nullptr;
  outer.duringResponse = [&] {
    const char* data = outer.lastData;
    otherData = Manager().TakeDeliveredPacket(data + 1);
    FakeChannel::QueuePacketWithoutEvent(innerId, "inner");
    Manager().Tick();  // the host's loop run from inside the callback
    outerTaken = Manager().TakeDeliveredPacket(data);
    takenTwice = Manager().TakeDeliveredPacket(data);
  };
  FakeChannel::QueuePacket(outerId, "outer");
  ASSERT_TRUE(PumpUntil([&] { return outerTaken != nullptr; }));
  Drain();
  EXPECT_EQ(otherData, nullptr);
  EXPECT_EQ(takenTwice, nullptr);
  ASSERT_NE(innerTaken, nullptr);
  EXPECT_EQ(std::string(innerTaken->data, static_cast<size_t>(innerTaken->length)), "inner");
  EXPECT_EQ(std::string(outerTaken->data, static_cast<size_t>(outerTaken->length)), "outer");
  EXPECT_EQ(outer.responses, std::vector<std::string>{"outer"});
  EXPECT_EQ(inner.responses, std::vector<std::string>{"inner"});
  EXPECT_EQ(FakeChannel::GetStats().packetsReturned, 0);
  EXPECT_EQ(FakeChannel::GetStats().livePackets, 2);
  EXPECT_EQ(Manager().TakeDeliveredPacket(outerTaken->data), nullptr);  // no dispatch running
  DestroySharePacket(innerTaken);
  DestroySharePacket(outerTaken);
  EXPECT_EQ(FakeChannel::GetStats().packetsReturned, 2);
}

// A handler that took its packet and then fails: the tick's failure path does
// not give the packet back a second time.
TEST_F(DispatchTest, PacketTakenBeforeAFailureStaysWithTheHandler) {
  RecordingHandler handler;
  const int id = Request(handler);
  SharePacket* taken = nullptr;
  handler.duringResponse = [&] {
    taken = Manager().TakeDeliveredPacket(handler.lastData);
    throw std::bad_alloc();
  };
  FakeChannel::QueuePacket(id, "answer");
  ASSERT_TRUE(PumpUntil([&] { return taken != nullptr; }));
  Drain();
  EXPECT_EQ(FakeChannel::GetStats().packetsReturned, 0);
  EXPECT_EQ(FakeChannel::GetStats().livePackets, 1);
  DestroySharePacket(taken);
  EXPECT_EQ(FakeChannel::GetStats().packetsReturned, 1);
  EXPECT_EQ(FakeChannel::GetStats().unknownPacketsReturned, 0);
}

int idleCalls = 0;
size_t pendingAtIdle = 0;  // the most pending that any idle call saw
void CountIdle() {
  ++idleCalls;
  pendingAtIdle = std::max(pendingAtIdle, IPCManager::Instance().GetPendingCount());
}

// The idle callback runs each time a tick or a cancel leaves nothing pending,
// and never while something is.
TEST_F(DispatchTest, IdleCallbackRunsWhenNothingIsLeftPending) {
  struct CallbackGuard {
    CallbackGuard() {
      idleCalls = 0;
      pendingAtIdle = 0;
      IPCManager::Instance().SetIdleCallback(CountIdle);
    }
    ~CallbackGuard() { IPCManager::Instance().SetIdleCallback(nullptr); }
  } guard;
  RecordingHandler first, second;
  const int a = Request(first);
  const int b = Request(second);
  FakeChannel::QueuePacket(a, "for a");
  ASSERT_TRUE(PumpUntil([] { return Returned(1); }));
  Drain();
  EXPECT_EQ(idleCalls, 0);  // b is pending
  Manager().Cancel(b);
  EXPECT_EQ(idleCalls, 1);
  const int c = Request(first);
  FakeChannel::QueuePacket(c, "for c");
  ASSERT_TRUE(PumpUntil([] { return Returned(2); }));
  EXPECT_GE(idleCalls, 2);  // the tick that delivered it, and any idle tick after
  const int afterAnswer = idleCalls;
  FireTimeout(Request(second));
  EXPECT_EQ(second.timeouts, 1);
  EXPECT_GT(idleCalls, afterAnswer);
  EXPECT_EQ(pendingAtIdle, 0u);
}

// Re-entry: a handler acts on the manager inside OnResponse or OnTimeout.
enum class Action { SendAgain, CancelOther, FinaliseOther, CancelItself };
struct ReentryCase {
  const char* name;
  bool onTimeout;
  Action action;
};

void PrintTo(const ReentryCase& c, std::ostream* os) { *os << c.name; }

class ReentryTest : public TransportTest, public ::testing::WithParamInterface<ReentryCase> {};

TEST_P(ReentryTest, ManagerStaysConsistent) {
  const ReentryCase& c = GetParam();
  RecordingHandler handler;
  auto other = std::make_unique<RecordingHandler>();
  int id = Request(handler);
  const int otherId = Request(*other);
  int newId = 0;
  std::function<void()> act = [&] {
    switch (c.action) {
      case Action::SendAgain:
        newId = Request(handler);
        break;
      case Action::CancelOther:
        Manager().Cancel(otherId);
        break;
      case Action::FinaliseOther:
        // What the collector does to a pending request object: it cancels
        // itself in its destructor and is gone.
        Manager().Cancel(otherId);
        other.reset();
        break;
      case Action::CancelItself:
        Manager().Cancel(id);
        break;
    }
  };
  if (c.onTimeout) {
    handler.duringTimeout = act;
    // Both due at once: the other must not time out once cancelled.
    Manager().MakeDue(id);
    if (c.action == Action::CancelOther || c.action == Action::FinaliseOther) {
      Manager().MakeDue(otherId);
    }
    ASSERT_TRUE(WinapiFireTimerNow(Manager().GetWindow(), IPC_TICK_TIMER_ID));
    Drain();
  } else {
    handler.duringResponse = act;
    FakeChannel::QueuePacket(id, "answer");
    ASSERT_TRUE(PumpUntil([] { return Returned(1); }));
  }
  EXPECT_EQ(handler.responses.size() + static_cast<size_t>(handler.timeouts), 1u);
  EXPECT_FALSE(Manager().IsPending(id));
  switch (c.action) {
    case Action::SendAgain:
      ASSERT_NE(newId, 0);
      EXPECT_NE(newId, id);
      EXPECT_TRUE(Manager().IsPending(newId));  // the old entry's removal left it alone
      EXPECT_TRUE(Manager().IsPending(otherId));
      EXPECT_EQ(WinapiTimerCount(), 1u);
      break;
    case Action::CancelOther:
    case Action::FinaliseOther:
      EXPECT_FALSE(Manager().IsPending(otherId));
      EXPECT_EQ(Manager().GetPendingCount(), 0u);
      if (other) {
        EXPECT_TRUE(other->responses.empty());
        EXPECT_EQ(other->timeouts, 0);
      }
      break;
    case Action::CancelItself:
      EXPECT_TRUE(Manager().IsPending(otherId));
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Dispatch, ReentryTest,
    ::testing::Values(ReentryCase{"ResponseSendsAgain", false, Action::SendAgain},
                      ReentryCase{"ResponseCancelsOther", false, Action::CancelOther},
                      ReentryCase{"ResponseFinalisesOther", false, Action::FinaliseOther},
                      ReentryCase{"ResponseCancelsItself", false, Action::CancelItself},
                      ReentryCase{"TimeoutSendsAgain", true, Action::SendAgain},
                      ReentryCase{"TimeoutCancelsOther", true, Action::CancelOther},
                      ReentryCase{"TimeoutFinalisesOther", true, Action::FinaliseOther},
                      ReentryCase{"TimeoutCancelsItself", true, Action::CancelItself}),
    [](const ::testing::TestParamInfo<ReentryCase>& info) { return std::string(info.param.name); });

}  // namespace
