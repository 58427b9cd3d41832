// The message window as the Linux platform stand-in lets a test observe it:
// DefWindowProcW, a host's own event loop, notifications that meet a full
// message queue, and the process's quota of USER objects.
#include "tests/ipc/TransportFixture.h"

#include "ipc/IPCMessageWindow.h"
#include "event_loop_integration.h"
#include "platform_test_hooks.h"

#include <chrono>
#include <condition_variable>
#include <poll.h>

namespace {

using MessageWindowTest = TransportTest;
using SendTest = TransportTest;

struct DefCall {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  bool operator==(const DefCall& o) const {
    return hwnd == o.hwnd && message == o.message && wParam == o.wParam && lParam == o.lParam;
  }
};

void RecordDefCall(HWND h, UINT m, WPARAM w, LPARAM l, void* context) {
  static_cast<std::vector<DefCall>*>(context)->push_back({h, m, w, l});
}

TEST_F(MessageWindowTest, EveryMessageReachesDefWindowProcUnchanged) {
  std::vector<DefCall> calls;
  WinapiSetDefWindowProcObserver(RecordDefCall, &calls);
  HWND window = Manager().GetWindow();
  RecordingHandler handler;
  const int id = Request(handler);
  FakeChannel::QueuePacket(id, "r");
  ASSERT_TRUE(PumpUntil([] { return FakeChannel::GetStats().packetsReturned == 1; }));
  FakeChannel::PushEvent(KIV_EVENT_DISCONNECT);
  ASSERT_TRUE(PumpUntil([] { return FakeChannel::GetStats().disconnectCalls == 1; }));
  ASSERT_TRUE(PostMessageW(window, WM_USER + 7, 11, -12));
  ASSERT_TRUE(PostMessageW(window, WM_NULL, 0, 0));
  Drain();
  WinapiSetDefWindowProcObserver(nullptr, nullptr);
  EXPECT_EQ(calls, (std::vector<DefCall>{{window, IPC_MSG_PACKET, 0, 0},
                                         {window, IPC_MSG_DISCONNECT, 0, 0},
                                         {window, WM_USER + 7, 11, -12},
                                         {window, WM_NULL, 0, 0}}));
  EXPECT_EQ(handler.responses.size(), 1u);
}

void CountPacketMessages(HWND, UINT message, WPARAM, LPARAM, void* context) {
  if (message == IPC_MSG_PACKET) ++*static_cast<int*>(context);
}

TEST_F(MessageWindowTest, ABurstIsDeliveredInOrderWithFewMessagesAndBeforeTheDisconnect) {
  // 300 packets announced before the host looks: one posted message stands for
  // all of them, a message delivers a bounded batch, and the disconnect that
  // follows delivers what is left before it asks the loop to quit.
  constexpr int kCount = 300;
  std::vector<RecordingHandler> handlers(kCount);
  std::vector<int> order;
  for (int i = 0; i < kCount; ++i) {
    handlers[i].duringResponse = [&order, i] { order.push_back(i); };
    const int id = Request(handlers[i]);
    ASSERT_NE(id, 0);
    FakeChannel::QueuePacket(id, "answer " + std::to_string(i));
  }
  FakeChannel::AwaitEventsTaken(kCount);
  FakeChannel::SetDisconnected(true);
  FakeChannel::PushEvent(KIV_EVENT_DISCONNECT);
  FakeChannel::AwaitEventsTaken(kCount + 1);
  int packetMessages = 0;
  WinapiSetDefWindowProcObserver(CountPacketMessages, &packetMessages);
  EXPECT_FALSE(PumpUntil([] { return false; }));  // runs until the quit
  WinapiSetDefWindowProcObserver(nullptr, nullptr);

  std::vector<int> expectedOrder(kCount);
  for (int i = 0; i < kCount; ++i) expectedOrder[i] = i;
  EXPECT_EQ(order, expectedOrder);
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(handlers[i].responses, std::vector<std::string>{"answer " + std::to_string(i)});
  }
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(FakeChannel::GetStats().packetsReturned, kCount);
  // One message per tick, and a tick delivers up to 64 in a few milliseconds
  // (300 with fast callbacks take about 5), where a message per packet would
  // be 300; the bound leaves room for a slow machine.
  EXPECT_LE(packetMessages, kCount / 10);
  EXPECT_EQ(Manager().GetPendingCount(), 0u);
}

TEST_F(MessageWindowTest, ABacklogUnderSteadyTrafficIsBroughtByOneMessageAtATime) {
  // 200 answers announced, and each callback gets another answered while it
  // runs: however the event thread's flag and the host's ticks interleave,
  // the queue must not fill with packet messages that would hold back the
  // host's others.
  constexpr int kBacklog = 200;
  constexpr int kTotal = 1000;
  std::vector<RecordingHandler> handlers(kTotal);
  int announced = 0;
  int delivered = 0;
  for (int i = 0; i < kTotal; ++i) {
    handlers[i].duringResponse = [&] {
      ++delivered;
      if (announced == kTotal) return;
      const int id = Request(handlers[announced]);
      ASSERT_NE(id, 0);
      FakeChannel::QueuePacket(id, "more");
      FakeChannel::AwaitEventsTaken(++announced);  // counted while this callback runs
    };
  }
  for (; announced < kBacklog; ++announced) {
    const int id = Request(handlers[announced]);
    ASSERT_NE(id, 0);
    FakeChannel::QueuePacket(id, "first");
  }
  FakeChannel::AwaitEventsTaken(kBacklog);
  int packetMessages = 0;
  WinapiSetDefWindowProcObserver(CountPacketMessages, &packetMessages);
  ASSERT_TRUE(PumpUntil([&] { return delivered == kTotal; }));
  Drain();  // the packet messages still queued count too
  WinapiSetDefWindowProcObserver(nullptr, nullptr);
  // One message per tick, each tick up to 64 answers or 5 ms (each callback
  // here waits for the event thread): 16 to 30 messages where a message per
  // packet would be 1,000; the bound leaves room for a slow machine.
  EXPECT_LE(packetMessages, kTotal / 10);
  EXPECT_EQ(FakeChannel::GetStats().packetsReturned, kTotal);
}

TEST_F(MessageWindowTest, HostWithItsOwnLoopGetsResponsesThroughTheDescriptor) {
  const int fd = WinapiMessageFd();
  ASSERT_GE(fd, 0);
  RecordingHandler handler;
  const int id = Request(handler);
  FakeChannel::QueuePacket(id, "via poll");
  while (handler.responses.empty()) {
    pollfd p = {fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, -1), 1);
    ASSERT_TRUE(WinapiDispatchReady(nullptr));
  }
  EXPECT_EQ(handler.responses, std::vector<std::string>{"via poll"});
}

// Signals each refused post, so that a test knows the event thread met the
// full queue before the host starts to drain it.
struct RefusalWatch {
  std::mutex mutex;
  std::condition_variable refused;
  int count = 0;

  static void Observe(HWND, UINT message, void* context) {
    if (message != IPC_MSG_PACKET) return;
    auto* self = static_cast<RefusalWatch*>(context);
    std::lock_guard<std::mutex> lock(self->mutex);
    ++self->count;
    self->refused.notify_all();
  }
  int Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return count;
  }
  void AwaitRefusal() {
    std::unique_lock<std::mutex> lock(mutex);
    if (!refused.wait_for(lock, std::chrono::seconds(20), [&] { return count > 0; })) {
      ADD_FAILURE() << "no post was refused";
    }
  }
};

void FillQueue(HWND window) {
  while (PostMessageW(window, WM_USER + 7, 0, 0)) {
  }
  ASSERT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
}

TEST_F(MessageWindowTest, NotificationMeetingAFullQueueIsPostedOnceThereIsRoom) {
  RefusalWatch watch;
  WinapiSetPostRefusedObserver(RefusalWatch::Observe, &watch);
  RecordingHandler handler;
  const int id = Request(handler);
  FillQueue(Manager().GetWindow());
  FakeChannel::QueuePacket(id, "not stranded");
  watch.AwaitRefusal();
  ASSERT_TRUE(PumpUntil([&] { return !handler.responses.empty(); }));
  WinapiSetPostRefusedObserver(nullptr, nullptr);
  EXPECT_EQ(handler.responses, std::vector<std::string>{"not stranded"});
  EXPECT_EQ(FakeChannel::GetStats().recvCalls, 2);  // the packet, then an empty channel
}

// The stranding case: 100 answers wait, and the first callback fills the
// host's queue to its quota, so that the tick cannot post its successor; one
// more answer arrives meanwhile. The timer brings the next tick once the queue
// has room, and every answer is delivered, in order.
TEST_F(MessageWindowTest, AnswersAreNotStrandedWhenTheQueueIsFullAtTheEndOfATick) {
  RefusalWatch watch;
  WinapiSetPostRefusedObserver(RefusalWatch::Observe, &watch);
  constexpr int kCount = 101;
  std::vector<RecordingHandler> handlers(kCount);
  std::vector<int> ids, order;
  for (int i = 0; i < kCount; ++i) {
    handlers[i].duringResponse = [&order, i] { order.push_back(i); };
    ids.push_back(Request(handlers[i]));
  }
  handlers[0].duringResponse = [&] {
    order.push_back(0);
    FillQueue(Manager().GetWindow());
    FakeChannel::QueuePacket(ids[kCount - 1], "late");
  };
  for (int i = 0; i + 1 < kCount; ++i) FakeChannel::QueuePacket(ids[i], "waiting");
  FakeChannel::AwaitEventsTaken(kCount - 1);
  ASSERT_TRUE(PumpUntil([&] { return order.size() == kCount; }));
  WinapiSetPostRefusedObserver(nullptr, nullptr);
  std::vector<int> expected(kCount);
  for (int i = 0; i < kCount; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
  EXPECT_GT(watch.Count(), 0) << "the queue was never found full";
  EXPECT_EQ(handlers[kCount - 1].responses, std::vector<std::string>{"late"});
}

TEST_F(MessageWindowTest, TeardownIsNotHeldUpByAFullQueue) {
  RefusalWatch watch;
  WinapiSetPostRefusedObserver(RefusalWatch::Observe, &watch);
  RecordingHandler handler;
  const int id = Request(handler);
  FillQueue(Manager().GetWindow());
  FakeChannel::QueuePacket(id, "dropped at unload");
  watch.AwaitRefusal();
  Manager().Detach();  // the retrying thread sees the stop request and ends
  WinapiSetPostRefusedObserver(nullptr, nullptr);
  EXPECT_EQ(FakeChannel::GetStats().destroys, 1);
  EXPECT_TRUE(handler.responses.empty());
  FakeChannel::Reset();
}

// At the process's quota of USER objects the manager cannot arm its timer:
// the request is refused before it reaches the channel, and said so.
TEST_F(SendTest, AtTheUserObjectQuotaARequestIsRefusedUnsent) {
  RecordingHandler first, second;
  const int firstId = Request(first);
  ASSERT_NE(firstId, 0);
  FireTimeout(firstId);  // nothing pending: the manager's timer is gone
  ASSERT_EQ(WinapiTimerCount(), 0u);
  const size_t limit = WinapiSetUserObjectLimit(WinapiUserObjectCount());
  EXPECT_EQ(Request(second), 0);
  WinapiSetUserObjectLimit(limit);
  EXPECT_EQ(FakeChannel::GetStats().sends, 1);
  EXPECT_EQ(DebugOutput(),
            std::vector<std::string>{"IPCManager::Send, SetTimer failed; the request is not sent."});
  EXPECT_NE(Request(second), 0);
}

}  // namespace
