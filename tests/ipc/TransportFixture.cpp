/*
 * Runs each transport test between attaching the shared manager and detaching it fully, with
 * checks that nothing is left behind. Requests pair a send with a pending handler; messages
 * dispatched by PumpUntil or Drain can lead back into that handler, which records the call. Both
 * loops share the quit counters.
 */
#include "tests/ipc/TransportFixture.h"

#include "debug_output_sink.h"
#include "platform_test_hooks.h"
#include "tests/ipc/MessageWait.h"

void RecordingHandler::OnResponse(const char* data, int length) {
  responses.emplace_back(data, static_cast<size_t>(length));
  // Only the address is kept; the bytes, embedded nulls included, are in the copy above.
  lastData = data;
  threads.push_back(GetCurrentThreadId());
  if (duringResponse) duringResponse();
}

void RecordingHandler::Reserved() { ADD_FAILURE() << "Reserved must never be called"; }

void RecordingHandler::OnTimeout() {
  ++timeouts;
  threads.push_back(GetCurrentThreadId());
  if (duringTimeout) duringTimeout();
}

void TransportTest::SetUp() {
  // Set before attaching, so that output from Attach is captured too.
  SetDebugOutputSink(Capture, this);
  FakeChannel::Reset();
  ASSERT_TRUE(Manager().Attach());
  ASSERT_TRUE(Manager().IsOpen());
}

void TransportTest::TearDown() {
  while (Manager().GetAttachedStates() > 0) Manager().Detach();
  EXPECT_EQ(Manager().GetWindow(), nullptr);
  EXPECT_EQ(Manager().GetChannel(), 0u);
  EXPECT_EQ(Manager().GetPendingCount(), 0u);
  EXPECT_EQ(FakeChannel::GetStats().livePackets, 0);
  EXPECT_EQ(FakeChannel::GetStats().unknownPacketsReturned, 0);
  Drain();  // leftovers of this test stay out of the next one
  // Removed last, as draining can still dispatch messages that produce output.
  SetDebugOutputSink(nullptr, nullptr);
}

int TransportTest::Request(RecordingHandler& handler, const std::string& payload) {
  int id = 0;
  if (!Manager().Send(payload.data(), static_cast<int>(payload.size()), &id)) return 0;
  Manager().AddPending(&handler, id);
  return id;
}

bool TransportTest::PumpUntil(const std::function<bool()>& done, DWORD limitMs) {
  const DWORD start = GetTickCount();
  MSG msg;
  while (!done()) {
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // Unsigned subtraction survives the tick count's wrap: from 0xFFFFFFF0 to 0x10 gives 32 ms.
      const DWORD waited = GetTickCount() - start;
      if (waited >= limitMs) {
        ADD_FAILURE() << "nothing brought the awaited state within " << limitMs << " ms";
        return false;
      }
      // Here waited is below limitMs, so the remainder cannot wrap.
      WaitForMessages(limitMs - waited);
      continue;
    }
    if (msg.message == WM_QUIT) {
      ++quits;
      lastQuitCode = static_cast<int>(msg.wParam);
      // A quit ends the loop even if the condition does not hold yet.
      return done();
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return true;
}

void TransportTest::Drain() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      ++quits;
      lastQuitCode = static_cast<int>(msg.wParam);
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void TransportTest::FireTimeout(int id) {
  Manager().MakeDue(id);
  // A failed assertion leaves only this method, so the calling test runs on.
  ASSERT_TRUE(WinapiFireTimerNow(Manager().GetWindow(), IPC_TICK_TIMER_ID));
  Drain();
}

std::vector<std::string> TransportTest::DebugOutput() {
  std::lock_guard<std::mutex> lock(outputMutex_);
  return output_;
}

void TransportTest::Capture(const char* text, void* context) {
  auto* self = static_cast<TransportTest*>(context);
  std::lock_guard<std::mutex> lock(self->outputMutex_);
  self->output_.emplace_back(text);
}
