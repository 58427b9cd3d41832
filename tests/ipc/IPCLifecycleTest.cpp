// Attaching and detaching Lua states, the teardown order, unloading while the
// event thread waits, and a transport that cannot be set up.
#include "tests/ipc/TransportFixture.h"

#include "ipc/IPCMessageWindow.h"
#include "platform_test_hooks.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using LifecycleTest = TransportTest;

// A window class outlives its windows until it is unregistered, so its removal needs a check apart
// from IsWindow.
bool ClassRegistered() {
  WNDCLASSEXW wc = {};
  return GetClassInfoExW(GetModuleHandleW(nullptr), IPC_MSG_WIN_CLASS_NAME, &wc) != FALSE;
}

// The fixture has already attached one state, so the count runs 1, 2, 1, 0. Only the step to 0 may
// close the channel, destroy the window and unregister the class.
TEST_F(LifecycleTest, LastDetachTearsDownAndALaterAttachWorksAgain) {
  ASSERT_TRUE(Manager().Attach());  // a second state
  EXPECT_EQ(Manager().GetAttachedStates(), 2);
  EXPECT_FALSE(Manager().Open());  // already open: nothing happens
  // Still one create: the false from Open means there was nothing to do, not that an attempt
  // failed.
  EXPECT_EQ(FakeChannel::GetStats().creates, 1);
  HWND window = Manager().GetWindow();
  EXPECT_TRUE(IsWindow(window));
  WNDCLASSEXW wc = {};
  ASSERT_TRUE(GetClassInfoExW(GetModuleHandleW(nullptr), IPC_MSG_WIN_CLASS_NAME, &wc));
  EXPECT_EQ(wc.lpfnWndProc, &IPCWndProc);
  EXPECT_EQ(wc.cbWndExtra, 4);
  EXPECT_EQ(wc.style, 0u);

  Manager().Detach();
  EXPECT_TRUE(Manager().IsOpen());
  EXPECT_EQ(FakeChannel::GetStats().closes, 0);
  Manager().Detach();
  EXPECT_FALSE(Manager().IsOpen());
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(ClassRegistered());
  EXPECT_EQ(FakeChannel::GetStats().log,
            (std::vector<std::string>{"create", "close", "destroy"}));
  Manager().Detach();  // unmatched: nothing
  // The count stays at 0 instead of falling to -1, so the next Attach counts as a first one again.
  EXPECT_EQ(Manager().GetAttachedStates(), 0);

  // A new state after all others closed gets a working transport.
  ASSERT_TRUE(Manager().Attach());
  // Two, because the counts were not reset since the fixture's own attach.
  EXPECT_EQ(FakeChannel::GetStats().creates, 2);
  RecordingHandler handler;
  const int id = Request(handler);
  FakeChannel::QueuePacket(id, "again");
  ASSERT_TRUE(PumpUntil([] { return FakeChannel::GetStats().packetsReturned == 1; }));
  EXPECT_EQ(handler.responses, std::vector<std::string>{"again"});
}

// Detaches while one request has an answer waiting and the other has none. Both must be dropped
// silently, with neither a response nor a time-out.
TEST_F(LifecycleTest, TeardownWithPendingRequestsCallsNoHandler) {
  RecordingHandler first, second;
  const int a = Request(first);
  Request(second);
  FakeChannel::QueuePacket(a, "never delivered");
  FakeChannel::AwaitEventsTaken(1);  // its notification is queued on the window
  Manager().Detach();
  EXPECT_EQ(Manager().GetPendingCount(), 0u);
  EXPECT_EQ(WinapiTimerCount(), 0u);
  Drain();  // the window and its queued notification are gone
  EXPECT_TRUE(first.responses.empty());
  EXPECT_TRUE(second.responses.empty());
  EXPECT_EQ(first.timeouts + second.timeouts, 0);
  // The packet was announced but never fetched, so teardown did not dispatch it on the way out.
  EXPECT_EQ(FakeChannel::GetStats().recvCalls, 0);
  FakeChannel::Reset();  // the undelivered packet stays with the channel
}

// Detach blocks this thread until the event thread ends, so a second thread has to look at the
// half-finished teardown and then release the wait. The sequence is: wait held, Detach closes the
// channel, releaser samples the state, wait released, channel and window destroyed.
TEST_F(LifecycleTest, UnloadWaitsForTheWaitInProgressThenDestroysChannelAndWindow) {
  FakeChannel::HoldWaits(true);
  // Makes sure the event thread is inside a wait before Detach starts; otherwise it might end
  // without ever being held.
  FakeChannel::AwaitHeldWait();
  HWND window = Manager().GetWindow();
  // Starts at a value the check below rejects, so a sample that was never taken cannot pass as 0.
  int destroysWhileWaiting = -1;
  bool windowWhileWaiting = false;
  std::thread releaser([&] {
    // If no close comes, this gives up after its time limit and the wait is still released below.
    FakeChannel::AwaitCloses(1);
    // The teardown is blocked in the join: nothing destroyed yet.
    destroysWhileWaiting = FakeChannel::GetStats().destroys;
    windowWhileWaiting = IsWindow(window) != FALSE;
    FakeChannel::HoldWaits(false);
  });
  Manager().Detach();
  // The sampled values are written on the other thread and may be read only after this join.
  releaser.join();
  EXPECT_EQ(destroysWhileWaiting, 0);
  EXPECT_TRUE(windowWhileWaiting);
  // The held wait returns before the destroy, so the channel was not destroyed under a thread
  // still waiting on it.
  EXPECT_EQ(FakeChannel::GetStats().log,
            (std::vector<std::string>{"create", "close", "held-wait-returned", "destroy"}));
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(ClassRegistered());
}

// A process that ends with a state attached (os.exit, a host that returns
// from main without lua_close) ends at once with its code and writes
// nothing: the manager joins no thread, here one held in a wait that ignores
// the close, and calls nothing. A watchdog in the child bounds a hang.
TEST(ExitTest, ProcessWithAStateAttachedEndsAtOnceThoughTheEventThreadCannotStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        FakeChannel::Reset();
        if (!IPCManager::Instance().Attach()) std::_Exit(2);
        FakeChannel::HoldWaits(true);
        FakeChannel::AwaitHeldWait();
        std::thread([] {
          std::this_thread::sleep_for(std::chrono::seconds(20));
          std::_Exit(3);
        }).detach();
        std::exit(4);
      },
      ::testing::ExitedWithCode(4), "^$");
}

// The transport cannot be set up: reported, not open, every send fails.
struct SetupFailure {
  const char* name;
  // Compared with the whole debug line, including the error number.
  const char* expectedReport;
  // Runs after the transport was closed and the fake reset, right before the Attach that has to
  // fail.
  void (*inject)();
};

// Without this, GoogleTest would print the case as raw bytes.
void PrintTo(const SetupFailure& c, std::ostream* os) { *os << c.name; }

void FailRegisterClass() { WinapiFailNext(WINAPI_FAIL_REGISTER_CLASS); }
void FailCreateWindow() { WinapiFailNext(WINAPI_FAIL_CREATE_WINDOW); }
LRESULT CALLBACK ForeignProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }
// Causes a genuine failure instead of an injected one: the same name in the same module already
// belongs to another window procedure, so registering it again gives error 1410,
// ERROR_CLASS_ALREADY_EXISTS.
void ClassTakenByAnother() {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = ForeignProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = IPC_MSG_WIN_CLASS_NAME;
  ASSERT_NE(RegisterClassExW(&wc), 0);
}

class SetupFailureTest : public TransportTest,
                         public ::testing::WithParamInterface<SetupFailure> {};

// The fixture's transport is closed first so that Attach has to set everything up again, and the
// reset makes the counts below cover only the failed attempt.
TEST_P(SetupFailureTest, LeavesTheTransportClosedAndSaysSo) {
  const SetupFailure& c = GetParam();
  Manager().Detach();
  FakeChannel::Reset();
  c.inject();
  EXPECT_FALSE(Manager().Attach());
  EXPECT_FALSE(Manager().IsOpen());
  EXPECT_EQ(Manager().GetWindow(), nullptr);
  // The window comes before the channel, so a failure in either window step must leave no channel
  // behind.
  EXPECT_EQ(FakeChannel::GetStats().creates, 0);
  auto output = DebugOutput();
  ASSERT_EQ(output.size(), 1u);
  EXPECT_EQ(output[0], c.expectedReport);
  RecordingHandler handler;
  EXPECT_EQ(Request(handler), 0);
  // The send was refused before it reached the channel.
  EXPECT_EQ(FakeChannel::GetStats().sends, 0);
  // Removes the foreign class of the ClassAlreadyTaken case, which would make the next Attach fail
  // the same way.
  UnregisterClassW(IPC_MSG_WIN_CLASS_NAME, GetModuleHandleW(nullptr));
  // Each later open tries again.
  EXPECT_TRUE(Manager().Attach());
  EXPECT_NE(Request(handler), 0);
}

// The names become part of the test names, so they may hold only letters, digits and underscores.
// The first two cases fail in the same call and differ only in the error number.
INSTANTIATE_TEST_SUITE_P(
    Lifecycle, SetupFailureTest,
    ::testing::Values(
        SetupFailure{"RegisterClassFails",
                     "IPCManager: RegisterClassExW failed for KIV_IPC_MSG_WIN_CLASS (error 8); the "
                     "transport is not open.",
                     FailRegisterClass},
        SetupFailure{"ClassAlreadyTaken",
                     "IPCManager: RegisterClassExW failed for KIV_IPC_MSG_WIN_CLASS (error 1410); "
                     "the transport is not open.",
                     ClassTakenByAnother},
        SetupFailure{"CreateWindowFails",
                     "IPCManager: CreateWindowExW failed for KIV_IPC_MSG_WIN_CLASS (error 8); the "
                     "transport is not open.",
                     FailCreateWindow}),
    [](const ::testing::TestParamInfo<SetupFailure>& info) { return std::string(info.param.name); });

TEST_F(LifecycleTest, ChannelThatCannotBeCreatedLeavesItClosedUntilTheNextOpen) {
  Manager().Detach();
  FakeChannel::Reset();
  // Has to follow Reset, which would put a working handle back.
  FakeChannel::SetCreateResult(0);
  EXPECT_FALSE(Manager().Attach());
  RecordingHandler handler;
  EXPECT_EQ(Request(handler), 0);
  EXPECT_FALSE(Manager().GetEventThread().IsStarted());
  FakeChannel::SetCreateResult(500);
  // Open alone retries the setup, without a further Attach.
  EXPECT_TRUE(Manager().Open());
  EXPECT_EQ(Manager().GetChannel(), 500u);
  EXPECT_TRUE(Manager().GetEventThread().IsStarted());
}

// Unlike a window or channel failure, this one leaves the transport open: sends still get ids, but
// no thread waits for events, so only the time-out can end a request.
TEST_F(LifecycleTest, EventThreadThatCannotStartIsReportedAndRequestsTimeOut) {
  Manager().Detach();
  FakeChannel::Reset();
  WinapiFailNext(WINAPI_FAIL_BEGIN_THREAD);
  EXPECT_TRUE(Manager().Attach());  // the channel is open all the same
  EXPECT_FALSE(Manager().GetEventThread().IsStarted());
  EXPECT_EQ(DebugOutput(),
            std::vector<std::string>{
                "IPCManager: the event thread could not be started; responses cannot arrive."});
  RecordingHandler handler;
  const int id = Request(handler);
  ASSERT_NE(id, 0);
  FireTimeout(id);
  EXPECT_EQ(handler.timeouts, 1);
}

}  // namespace
