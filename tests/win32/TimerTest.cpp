// Timers: procedure arguments, replacement, killing (also after retrieval),
// re-entrant procedures, and sleeping until the next one is due.
#include <windows.h>
#include "platform_test_hooks.h"
#include "tests/win32/TestWindow.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Call {
  std::string proc;
  HWND hwnd;
  UINT message;
  UINT_PTR id;
};

// Global because a timer procedure has no parameter for a caller's pointer; SetUp empties it
// before each test.
std::vector<Call> calls;
HWND otherWindow = nullptr;

void Record(const char* proc, HWND hwnd, UINT message, UINT_PTR id) {
  calls.push_back({proc, hwnd, message, id});
}

VOID CALLBACK ProcA(HWND hwnd, UINT message, UINT_PTR id, DWORD) { Record("A", hwnd, message, id); }
VOID CALLBACK ProcB(HWND hwnd, UINT message, UINT_PTR id, DWORD) { Record("B", hwnd, message, id); }

// The kill must succeed from inside the call, so the timer is still set while its own procedure
// runs.
VOID CALLBACK KillsItself(HWND hwnd, UINT message, UINT_PTR id, DWORD) {
  Record("self", hwnd, message, id);
  EXPECT_TRUE(KillTimer(hwnd, id));
}

VOID CALLBACK KillsTimerTwo(HWND hwnd, UINT message, UINT_PTR id, DWORD) {
  Record("killer", hwnd, message, id);
  EXPECT_TRUE(KillTimer(hwnd, 2));
}

// Run from inside a dispatch, this replaces the very timer being served and adds one on another
// window, so the dispatcher must cope with the timer set changing during the call.
VOID CALLBACK ReplacesItselfAndSetsAnother(HWND hwnd, UINT message, UINT_PTR id, DWORD) {
  Record("setter", hwnd, message, id);
  EXPECT_EQ(SetTimer(hwnd, id, 60000, ProcB), id);
  EXPECT_EQ(SetTimer(otherWindow, 9, 60000, ProcA), 9u);
}

class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override { calls.clear(); }
  // Runs while the window still exists, so a message or due timer left behind by a test fails that
  // test.
  void TearDown() override { EXPECT_EQ(DrainMessages(), 0); }
  TestWindow window;
};

TEST_F(TimerTest, ProcedureReceivesWindowMessageAndIdOnce) {
  const DWORD before = GetTickCount();
  // A minute is far longer than the test runs; WinapiFireTimerNow makes the timer due at once, so
  // the result does not hang on real time.
  ASSERT_EQ(SetTimer(window.hwnd(), 77, 60000, ProcA), 77u);
  ASSERT_TRUE(WinapiFireTimerNow(window.hwnd(), 77));
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
  EXPECT_EQ(msg.wParam, 77u);
  EXPECT_GE(msg.time, before);
  DispatchMessageW(&msg);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].proc, "A");
  EXPECT_EQ(calls[0].hwnd, window.hwnd());
  EXPECT_EQ(calls[0].message, static_cast<UINT>(WM_TIMER));
  EXPECT_EQ(calls[0].id, 77u);
  // Periodic: it stays set for its next period, and dispatching the same
  // message again does not fire it twice.
  DispatchMessageW(&msg);
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(WinapiTimerCount(), 1u);
  EXPECT_TRUE(KillTimer(window.hwnd(), 77));
}

// A timer is keyed by window and id: the second call overwrites period and procedure, 5000 with A
// by 7000 with B, and the count stays 1.
TEST_F(TimerTest, SettingAgainReplacesTheTimer) {
  ASSERT_EQ(SetTimer(window.hwnd(), 1, 5000, ProcA), 1u);
  ASSERT_EQ(SetTimer(window.hwnd(), 1, 7000, ProcB), 1u);
  EXPECT_EQ(WinapiTimerCount(), 1u);
  UINT elapse = 0;
  TIMERPROC proc = nullptr;
  ASSERT_TRUE(WinapiGetTimerInfo(window.hwnd(), 1, &elapse, &proc));
  EXPECT_EQ(elapse, 7000u);
  EXPECT_EQ(proc, &ProcB);
  ASSERT_TRUE(WinapiFireTimerNow(window.hwnd(), 1));
  DrainMessages();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].proc, "B");
  KillTimer(window.hwnd(), 1);
}

TEST_F(TimerTest, TimersOfDifferentWindowsOrIdsAreIndependent) {
  TestWindow second;
  SetTimer(window.hwnd(), 1, 60000, ProcA);
  SetTimer(window.hwnd(), 2, 60000, ProcA);
  SetTimer(second.hwnd(), 1, 60000, ProcB);
  EXPECT_EQ(WinapiTimerCount(), 3u);
  ASSERT_TRUE(WinapiFireTimerNow(second.hwnd(), 1));
  DrainMessages();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].hwnd, second.hwnd());
  // Killing both timers of one window leaves the other window's timer with the same id 1
  // untouched, so the count goes from 3 to 1.
  EXPECT_TRUE(KillTimer(window.hwnd(), 1));
  EXPECT_TRUE(KillTimer(window.hwnd(), 2));
  // Destroying a window kills its timers.
  EXPECT_EQ(WinapiTimerCount(), 1u);
}

TEST_F(TimerTest, DestroyingTheWindowKillsItsTimers) {
  auto doomed = std::make_unique<TestWindow>();
  HWND hwnd = doomed->hwnd();
  SetTimer(hwnd, 1, 60000, ProcA);
  // Made due first, so that destroying the window must also drop a WM_TIMER that was about to be
  // delivered.
  ASSERT_TRUE(WinapiFireTimerNow(hwnd, 1));
  doomed.reset();
  EXPECT_EQ(WinapiTimerCount(), 0u);
  EXPECT_EQ(DrainMessages(), 0);
  EXPECT_TRUE(calls.empty());
}

// Each row kills the timer at a different point before its procedure runs.
struct KillCase {
  const char* name;
  bool fireFirst;     // made due before the kill
  // Needs fireFirst as well: a timer that is not due offers no message to retrieve.
  bool retrieveFirst; // its WM_TIMER removed from the queue before the kill
  bool setAgain;      // set again (same id and procedure) after the kill
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

// TimerTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class KilledTimer : public TimerTest, public ::testing::WithParamInterface<KillCase> {};

TEST_P(KilledTimer, NeverFiresLater) {
  const KillCase& c = GetParam();
  ASSERT_EQ(SetTimer(window.hwnd(), 5, 60000, ProcA), 5u);
  MSG msg = {};
  if (c.fireFirst) {
    ASSERT_TRUE(WinapiFireTimerNow(window.hwnd(), 5));
  }
  if (c.retrieveFirst) {
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  }
  ASSERT_TRUE(KillTimer(window.hwnd(), 5));
  // A second kill fails because the first removed the timer at once, due or not.
  EXPECT_FALSE(KillTimer(window.hwnd(), 5));
  EXPECT_FALSE(WinapiFireTimerNow(window.hwnd(), 5));
  // The hard case: the message in msg belongs to the killed timer, while the new one has the same
  // id and procedure. Dispatching it must call nothing, so matching by id and procedure alone is
  // not enough to decide whether a message is current.
  if (c.setAgain) SetTimer(window.hwnd(), 5, 60000, ProcA);
  if (c.retrieveFirst) DispatchMessageW(&msg);
  DrainMessages();
  EXPECT_TRUE(calls.empty());
  if (c.setAgain) KillTimer(window.hwnd(), 5);
}

INSTANTIATE_TEST_SUITE_P(
    Timers, KilledTimer,
    ::testing::Values(KillCase{"BeforeDue", false, false, false},
                      KillCase{"WhenDue", true, false, false},
                      KillCase{"AfterRetrieval", true, true, false},
                      KillCase{"AfterRetrievalAndSetAgain", true, true, true}),
    [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

TEST_F(TimerTest, ProcedureMayKillItself) {
  SetTimer(window.hwnd(), 3, 60000, KillsItself);
  ASSERT_TRUE(WinapiFireTimerNow(window.hwnd(), 3));
  DrainMessages();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(WinapiTimerCount(), 0u);
}

// Both timers are due before the drain. Timer 1 runs first and kills timer 2, so the single entry
// is "killer"; a list of due timers collected up front and not checked again would also run A.
TEST_F(TimerTest, ProcedureMayKillAnotherDueTimer) {
  SetTimer(window.hwnd(), 1, 60000, KillsTimerTwo);
  SetTimer(window.hwnd(), 2, 60000, ProcA);
  ASSERT_TRUE(WinapiFireTimerNow(window.hwnd(), 1));
  ASSERT_TRUE(WinapiFireTimerNow(window.hwnd(), 2));
  DrainMessages();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].proc, "killer");
  EXPECT_TRUE(KillTimer(window.hwnd(), 1));
  EXPECT_EQ(WinapiTimerCount(), 0u);
}

TEST_F(TimerTest, ProcedureMaySetTimersIncludingItsOwn) {
  TestWindow second;
  // Must be set before the drain, since the procedure reads it to place timer 9.
  otherWindow = second.hwnd();
  SetTimer(window.hwnd(), 4, 60000, ReplacesItselfAndSetsAnother);
  ASSERT_TRUE(WinapiFireTimerNow(window.hwnd(), 4));
  DrainMessages();
  // The replacement starts a fresh minute, so the same drain does not run it.
  ASSERT_EQ(calls.size(), 1u);
  TIMERPROC proc = nullptr;
  ASSERT_TRUE(WinapiGetTimerInfo(window.hwnd(), 4, nullptr, &proc));
  EXPECT_EQ(proc, &ProcB);
  ASSERT_TRUE(WinapiGetTimerInfo(second.hwnd(), 9, nullptr, &proc));
  EXPECT_EQ(proc, &ProcA);
  // The replacement fires as itself.
  ASSERT_TRUE(WinapiFireTimerNow(window.hwnd(), 4));
  DrainMessages();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].proc, "B");
  KillTimer(window.hwnd(), 4);
}

TEST_F(TimerTest, TimerWithoutProcedureReachesTheWindowProcedure) {
  // Without a procedure, DispatchMessageW passes WM_TIMER to the window procedure, with the
  // timer's id in wParam.
  SetTimer(window.hwnd(), 6, 60000, nullptr);
  ASSERT_TRUE(WinapiFireTimerNow(window.hwnd(), 6));
  DrainMessages();
  auto received = window.Received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].message, static_cast<UINT>(WM_TIMER));
  EXPECT_EQ(received[0].wParam, 6u);
  KillTimer(window.hwnd(), 6);
}

TEST_F(TimerTest, OnlyTheOwningThreadSetsOrKillsTimers) {
  SetTimer(window.hwnd(), 1, 60000, ProcA);
  std::thread other([&] {
    SetLastError(0);
    EXPECT_EQ(SetTimer(window.hwnd(), 2, 60000, ProcA), 0u);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(KillTimer(window.hwnd(), 1));
  });
  other.join();
  EXPECT_EQ(WinapiTimerCount(), 1u);
  // A null window is refused here, whereas Windows itself would create a timer tied to no window.
  EXPECT_EQ(SetTimer(nullptr, 1, 100, ProcA), 0u);
  EXPECT_TRUE(KillTimer(window.hwnd(), 1));
}

TEST_F(TimerTest, GetMessageSleepsUntilTheTimerIsDue) {
  // The only test that lets real time pass: the shortest period Windows allows.
  SetTimer(window.hwnd(), 8, USER_TIMER_MINIMUM, ProcA);
  MSG msg;
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
  DispatchMessageW(&msg);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].id, 8u);
  KillTimer(window.hwnd(), 8);
}

}  // namespace

namespace {

// Windows and timers are USER objects, as on Windows: at the process's quota
// a new timer and a new window are refused with ERROR_NO_MORE_USER_HANDLES,
// setting an existing timer again is not, and what is killed or destroyed
// frees its room.
TEST_F(TimerTest, WindowsAndTimersCountAgainstTheUserObjectQuota) {
  // Taken as a baseline because the fixture's window already counts; the expected values below are
  // relative to it.
  const size_t base = WinapiUserObjectCount();
  ASSERT_EQ(SetTimer(window.hwnd(), 1, 60000, ProcA), 1u);
  ASSERT_EQ(SetTimer(window.hwnd(), 2, 60000, ProcA), 2u);
  EXPECT_EQ(WinapiUserObjectCount(), base + 2);
  // The setter returns the previous limit. Base plus the two timers is exactly the new limit, so
  // the next object is one too many.
  const size_t limit = WinapiSetUserObjectLimit(base + 2);
  EXPECT_EQ(limit, 10000u);

  SetLastError(0);
  EXPECT_EQ(SetTimer(window.hwnd(), 3, 60000, ProcA), 0u);
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_USER_HANDLES);
  {
    SetLastError(0);
    TestWindow refused;
    EXPECT_EQ(refused.hwnd(), nullptr);
    // Read while refused is still alive, since its destructor makes further calls that could
    // change the last error.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_USER_HANDLES);
  }
  EXPECT_EQ(SetTimer(window.hwnd(), 2, 1000, ProcB), 2u);  // replaced, not new
  EXPECT_TRUE(KillTimer(window.hwnd(), 1));
  EXPECT_EQ(SetTimer(window.hwnd(), 3, 60000, ProcA), 3u);

  // Room for exactly two more: the other thread's window and its timer.
  WinapiSetUserObjectLimit(base + 4);
  std::thread([base] {
    TestWindow other;
    ASSERT_NE(other.hwnd(), nullptr);
    EXPECT_EQ(SetTimer(other.hwnd(), 1, 60000, ProcA), 1u);
    EXPECT_EQ(WinapiUserObjectCount(), base + 4);
  }).join();  // its window went, and the window's timer with it
  EXPECT_EQ(WinapiUserObjectCount(), base + 2);
  EXPECT_EQ(WinapiSetUserObjectLimit(0), base + 4);
  EXPECT_TRUE(KillTimer(window.hwnd(), 2));
  EXPECT_TRUE(KillTimer(window.hwnd(), 3));
  EXPECT_EQ(WinapiUserObjectCount(), base);
}

}  // namespace
