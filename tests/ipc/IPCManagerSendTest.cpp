// Sending: what reaches the channel, the request timer, and refused sends.
#include "tests/ipc/TransportFixture.h"

#include "platform_test_hooks.h"
#include "tests/kivipc/ScopedEnv.h"

#include <climits>
#include <regex>
#include <string>

namespace {

using SendTest = TransportTest;

// A send passes through to the channel byte for byte, with the destination name in force at that
// moment, and stays pending until it ends; here Cancel ends it.
TEST_F(SendTest, HandsPayloadAndDestinationToTheChannelAndRecordsTheRequest) {
  Manager().SetDestAppName("Viewer");
  Manager().SetDestAppName(nullptr);  // leaves the name as it was
  RecordingHandler handler;
  // The explicit length 7 keeps both NULs, since the bytes are "ping", NUL, "1", NUL; without it
  // the string would stop at 4. The literal is split because "\01" would be read as a single octal
  // escape.
  const std::string payload("ping\0" "1\0", 7);
  const int id = Request(handler, payload);
  ASSERT_NE(id, 0);
  auto stats = FakeChannel::GetStats();
  ASSERT_EQ(stats.sent.size(), 1u);
  EXPECT_EQ(stats.sent[0].channel, Manager().GetChannel());
  EXPECT_EQ(stats.sent[0].destApp, "Viewer");
  EXPECT_EQ(stats.sent[0].data, payload);
  EXPECT_TRUE(Manager().IsPending(id));
  Manager().Cancel(id);
  EXPECT_FALSE(Manager().IsPending(id));
}

TEST_F(SendTest, TheOneTimerRunsIPCTimerProcAt5000ms) {
  RecordingHandler first, second;
  ASSERT_NE(Request(first), 0);
  ASSERT_NE(Request(second), 0);
  // Two requests are pending, yet the count stays 1: the second send must share the timer that the
  // first one armed.
  EXPECT_EQ(WinapiTimerCount(), 1u);
  UINT elapse = 0;
  TIMERPROC proc = nullptr;
  ASSERT_TRUE(WinapiGetTimerInfo(Manager().GetWindow(), IPC_TICK_TIMER_ID, &elapse, &proc));
  EXPECT_EQ(elapse, 5000u);
  EXPECT_EQ(proc, &IPCTimerProc);
}

TEST_F(SendTest, DestinationIsEmptyUntilSet) {
  RecordingHandler handler;
  // The name may have been set by an earlier test: the manager outlives tests.
  Manager().SetDestAppName("");
  ASSERT_NE(Request(handler), 0);
  EXPECT_EQ(FakeChannel::GetStats().sent.at(0).destApp, "");
}

struct RefusedSend {
  const char* name;
  bool nullData;
  int length;
  bool nullId;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failures
// instead of the struct's raw bytes.
void PrintTo(const RefusedSend& c, std::ostream* os) { *os << c.name; }

class RefusedSendTest : public TransportTest, public ::testing::WithParamInterface<RefusedSend> {};

TEST_P(RefusedSendTest, SendsNothingAndLeavesTheIdAlone) {
  const RefusedSend& c = GetParam();
  const char data[] = "ping";
  // Any value that a send would not produce here will do: it shows that a refused send does not
  // even write 0 to the caller's id.
  int id = 1234;
  EXPECT_FALSE(Manager().Send(c.nullData ? nullptr : data, c.length, c.nullId ? nullptr : &id));
  EXPECT_EQ(id, 1234);
  EXPECT_EQ(FakeChannel::GetStats().sends, 0);
  // The refusal comes before the timer is armed, so no timer is left running with nothing to time
  // out.
  EXPECT_EQ(WinapiTimerCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Send, RefusedSendTest,
    ::testing::Values(RefusedSend{"NullData", true, 5, false},
                      RefusedSend{"ZeroLength", false, 0, false},
                      RefusedSend{"NegativeLength", false, -1, false},
                      RefusedSend{"MinimumLength", false, INT_MIN, false},
                      RefusedSend{"NullId", false, 5, true}),
    [](const ::testing::TestParamInfo<RefusedSend>& info) { return std::string(info.param.name); });

TEST_F(SendTest, ChannelAnsweringIdZeroIsAFailedSendThatLeavesNothingPending) {
  // Scripts the channel to answer the next send with 0, which the manager must treat as failure.
  FakeChannel::SetNextSendIds({0});
  RecordingHandler handler;
  int id = 0;
  const char data[] = "ping";
  EXPECT_FALSE(Manager().Send(data, 5, &id));
  EXPECT_EQ(id, 0);
  // Unlike the refused sends above, this one did reach the channel, so it is counted.
  EXPECT_EQ(FakeChannel::GetStats().sends, 1);
  // What a request object does next: id 0 is never recorded as pending.
  Manager().AddPending(&handler, id);
  EXPECT_EQ(Manager().GetPendingCount(), 0u);
}

TEST_F(SendTest, AddPendingReplacesAndIgnoresNull) {
  RecordingHandler first, second;
  Manager().AddPending(&first, 7);
  // The same id again swaps the handler rather than adding an entry, and the null handler for 8
  // adds none, so the count below is 1 and not 2 or 3.
  Manager().AddPending(&second, 7);
  Manager().AddPending(nullptr, 8);
  EXPECT_EQ(Manager().GetPendingCount(), 1u);
  FakeChannel::QueuePacket(7, "x");
  ASSERT_TRUE(PumpUntil([] { return FakeChannel::GetStats().packetsReturned == 1; }));
  // The answer to id 7 goes only to the handler registered last.
  EXPECT_TRUE(first.responses.empty());
  EXPECT_EQ(second.responses.size(), 1u);
}

TEST_F(SendTest, CancelOfUnknownOrZeroIdChangesNothing) {
  RecordingHandler handler;
  const int id = Request(handler);
  Manager().Cancel(0);
  // An id that was not given out here, so the cancel has no entry to match and must not disturb
  // the real one.
  Manager().Cancel(id + 100);
  EXPECT_TRUE(Manager().IsPending(id));
  // The timer has to survive both calls, because the request still pending depends on it for its
  // time-out.
  EXPECT_EQ(WinapiTimerCount(), 1u);
}

// The trace's line for each kind of refusal, with its reason (the time left
// out): the channel's peer has gone, no channel could be opened, the request
// exceeds a frame (by one byte; one byte less is a full queue), the queue is
// full, the deadline's timer cannot be set.
TEST_F(SendTest, NotSentTraceLinesSayWhy) {
  const size_t frameRoom = KIV_IPC_MAX_FRAME_SIZE - KIV_IPC_REQUEST_FRAME_OVERHEAD;
  struct Case {
    const char* name;
    void (*arrange)();
    size_t payloadBytes;
    std::string line;
  };
  const std::string prefix = "tamoipc-trace id=0 name=\"ping\" payload=";
  const Case cases[] = {
#if !defined(_WIN32)
      // The timer first: a refused send leaves it armed for later ones. The
      // quota is the Linux stand-in's test hook.
      {"no timer", [] { WinapiSetUserObjectLimit(WinapiUserObjectCount()); }, 5,
       prefix + "5 answer=- event=not-sent reason=no-timer"},
#endif
      {"peer gone", [] { FakeChannel::SetDisconnected(true); }, 5,
       prefix + "5 answer=- event=not-sent reason=no-channel"},
      // The destination's name "ab" takes two bytes of the frame's room.
      {"over a frame", [] {}, frameRoom - 1,
       prefix + std::to_string(frameRoom - 1) + " answer=- event=not-sent reason=too-large"},
      {"a frame exactly", [] {}, frameRoom - 2,
       prefix + std::to_string(frameRoom - 2) + " answer=- event=not-sent reason=queue-full"},
      {"queue full", [] {}, 5, prefix + "5 answer=- event=not-sent reason=queue-full"},
      // Last: the manager stays without a channel until it is attached again.
      {"no channel",
       [] {
         IPCManager::Instance().Detach();
         FakeChannel::SetCreateResult(0);
         IPCManager::Instance().Attach();
       },
       5,
       prefix + "5 answer=- event=not-sent reason=no-channel"},
  };
  {
    ScopedEnv trace("TAMOIPC_TRACE", "1");
    IPCTrace::Configure();
    Manager().SetDestAppName("ab");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      FakeChannel::Reset();
#if !defined(_WIN32)
      const size_t limit = WinapiSetUserObjectLimit(static_cast<size_t>(-1));  // read, then
      WinapiSetUserObjectLimit(limit);                                         // kept as it was
#endif
      c.arrange();
      FakeChannel::SetNextSendIds({0});
      std::string payload(c.payloadBytes, 'x');
      payload.replace(0, 5, std::string("ping\0", 5));
      int id = 0;
      testing::internal::CaptureStderr();
      const bool sent = Manager().Send(payload.data(), static_cast<int>(payload.size()), &id);
      const std::string trace = testing::internal::GetCapturedStderr();
#if !defined(_WIN32)
      WinapiSetUserObjectLimit(limit);
#endif
      EXPECT_FALSE(sent);
      EXPECT_EQ(std::regex_replace(trace, std::regex("^tamoipc-trace t=[0-9.]+ "), "tamoipc-trace "),
                c.line + "\n");
    }
  }
  IPCTrace::Configure();  // without the trace again
  Manager().SetDestAppName("");
  DebugOutput();  // the timer's refusal is reported, as its own test shows
}

TEST_F(SendTest, NoChannelNoSend) {
  Manager().Detach();  // torn down: no channel
  RecordingHandler handler;
  EXPECT_EQ(Request(handler), 0);
  EXPECT_EQ(FakeChannel::GetStats().sends, 0);
}

}  // namespace
