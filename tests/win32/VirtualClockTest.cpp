// The stand-in's virtual clock (virtual_time.h). Virtual time is switched on
// once per process and stays on: these tests have a binary of their own.
#include "tests/win32/TestWindow.h"
#include "tests/support/ParticipantThread.h"

#include <windows.h>
#include <process.h>
#include <virtual_time.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

class VirtualClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WinapiVirtualTimeEnable();
    realStart_ = std::chrono::steady_clock::now();
  }
  void TearDown() override {
    // However long the virtual waits, no real time goes by.
    EXPECT_LT(std::chrono::steady_clock::now() - realStart_, std::chrono::seconds(2));
  }

  std::chrono::steady_clock::time_point realStart_;
};

uint64_t Now() { return GetTickCount64(); }

TEST_F(VirtualClockTest, SleepMovesTheClockByExactlyItsTime) {
  struct Case {
    DWORD ms;
  };
  const Case cases[] = {{0}, {1}, {250}, {5000}, {86400000}};
  for (const Case& c : cases) {
    const uint64_t before = Now();
    Sleep(c.ms);
    EXPECT_EQ(Now() - before, c.ms) << "Sleep(" << c.ms << ")";
  }
}

TEST_F(VirtualClockTest, TheClockStandsStillWhileAParticipantRuns) {
  uint64_t threadStart = 0, threadEnd = 0;
  volatile unsigned sink = 0;
  auto work = [&] {
    threadStart = Now();
    for (unsigned i = 0; i < 20000000; ++i) sink = sink + i;  // busy, never waiting
    threadEnd = Now();
  };
  const uint64_t before = Now();
  HANDLE thread = StartParticipant(&work);
  ASSERT_NE(thread, nullptr);
  Sleep(100);  // the thread has its turn meanwhile, and all of it
  EXPECT_EQ(Now() - before, 100u);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  CloseHandle(thread);
  EXPECT_EQ(threadStart, before);
  EXPECT_EQ(threadEnd, before);
}

TEST_F(VirtualClockTest, WaitersDueTogetherRunInTheOrderTheyBeganToWait) {
  for (int run = 0; run < 20; ++run) {
    std::mutex mutex;
    std::vector<std::string> order;
    const uint64_t start = Now();
    auto sleeper = [&](const char* name, DWORD ms) {
      return [&, name, ms] {
        Sleep(ms);
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(std::string(name) + "@" + std::to_string(Now() - start));
      };
    };
    auto a = sleeper("a", 30), b = sleeper("b", 10), c = sleeper("c", 30), d = sleeper("d", 10);
    HANDLE threads[] = {StartParticipant(&a), StartParticipant(&b), StartParticipant(&c), StartParticipant(&d)};
    for (HANDLE thread : threads) {
      ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
      CloseHandle(thread);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"b@10", "d@10", "a@30", "c@30"})) << "run " << run;
  }
}

TEST_F(VirtualClockTest, TimersFireAtTheirVirtualTimeInDueOrder) {
  TestWindow window;
  std::vector<std::string> fired;
  static std::vector<std::string>* log = nullptr;
  static uint64_t start = 0;
  log = &fired;
  start = Now();
  const TIMERPROC record = [](HWND hwnd, UINT, UINT_PTR id, DWORD) {
    KillTimer(hwnd, id);
    log->push_back(std::to_string(id) + "@" + std::to_string(Now() - start));
  };
  ASSERT_NE(SetTimer(window.hwnd(), 3, 5000, record), 0u);
  ASSERT_NE(SetTimer(window.hwnd(), 1, 20, record), 0u);
  ASSERT_NE(SetTimer(window.hwnd(), 2, 20, record), 0u);
  MSG message;
  while (fired.size() < 3 && GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  EXPECT_EQ(fired, (std::vector<std::string>{"1@20", "2@20", "3@5000"}));
}

TEST_F(VirtualClockTest, APostWakesAWaiterWithoutMovingTheClock) {
  TestWindow window;
  const uint64_t before = Now();
  auto poster = [&] {
    Sleep(40);
    PostMessageW(window.hwnd(), WM_USER + 7, 0, 0);
  };
  HANDLE thread = StartParticipant(&poster);
  ASSERT_NE(thread, nullptr);
  // The loop would wait an hour for its timer; the post comes at 40.
  ASSERT_NE(SetTimer(window.hwnd(), 9, 3600000, nullptr), 0u);
  MSG message;
  ASSERT_GT(GetMessageW(&message, nullptr, 0, 0), 0);
  EXPECT_EQ(message.message, static_cast<UINT>(WM_USER + 7));
  EXPECT_EQ(Now() - before, 40u);
  KillTimer(window.hwnd(), 9);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  CloseHandle(thread);
}

// The virtual deadline `ms` from now, in the platform's nanoseconds.
int64_t DeadlineIn(int64_t ms) { return WinapiMonotonicNs() + ms * 1000000; }

constexpr UINT kNewsMessage = WM_APP + 1;

// "NAME@MS" for a message the watcher got, MS since start.
std::string Describe(const MSG& message, uint64_t start) {
  std::string name;
  if (message.message == WM_TIMER) {
    name = "timer " + std::to_string(message.wParam);
  } else if (message.message == kNewsMessage && message.wParam == WINAPI_VIRTUAL_STALLED) {
    name = "stalled";
  } else if (message.message == kNewsMessage && message.wParam == WINAPI_VIRTUAL_LIMIT) {
    name = "limit";
  } else {
    name = "WM_USER+" + std::to_string(message.message - WM_USER);
  }
  return name + "@" + std::to_string(Now() - start);
}

// The next `count` messages of the calling thread, described.
std::vector<std::string> NextMessages(size_t count, uint64_t start) {
  std::vector<std::string> got;
  MSG message;
  while (got.size() < count && GetMessageW(&message, nullptr, 0, 0) > 0) {
    got.push_back(Describe(message, start));
    DispatchMessageW(&message);
  }
  return got;
}

TEST_F(VirtualClockTest, TheClockJumpsToHardDeadlinesAloneAndWakesTheSoftOnesItPasses) {
  std::mutex mutex;
  std::vector<std::string> order;
  const uint64_t start = Now();
  auto note = [&](const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex);
    order.push_back(what + "@" + std::to_string(Now() - start));
  };
  auto soft = [&](int64_t ms) {
    return [&, ms] {
      // Activities (a thread's end) wake it to look again, as any waiter.
      const int64_t deadline = DeadlineIn(ms);
      while (WinapiMonotonicNs() < deadline) {
        WinapiVirtualSleepSoft(WinapiVirtualSnapshot(), deadline);
      }
      note("soft " + std::to_string(ms));
    };
  };
  auto soon = soft(1000), later = soft(9000);
  HANDLE threads[] = {StartParticipant(&soon), StartParticipant(&later)};
  Sleep(5000);  // the soft waiters begin to wait meanwhile, at 0
  note("hard 5000");
  Sleep(5000);
  note("hard 10000");
  for (HANDLE thread : threads) {
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    CloseHandle(thread);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"hard 5000@5000", "soft 1000@5000",
                                             "hard 10000@10000", "soft 9000@10000"}));
}

TEST_F(VirtualClockTest, TheWatcherIsToldOfAStallOnceNoHardDeadlineIsLeft) {
  TestWindow window;
  WinapiVirtualWatch(window.hwnd(), kNewsMessage, -1);
  const uint64_t start = Now();
  // One waits with a soft deadline, one with none; the watcher's timer is the
  // last hard deadline.
  auto soft = [] { WinapiVirtualSleepSoft(WinapiVirtualSnapshot(), DeadlineIn(1000)); };
  auto endless = [] { WinapiVirtualSleep(WinapiVirtualSnapshot(), -1); };
  HANDLE threads[] = {StartParticipant(&soft), StartParticipant(&endless)};
  ASSERT_NE(SetTimer(window.hwnd(), 1, 50, nullptr), 0u);
  std::vector<std::string> got = NextMessages(1, start);
  KillTimer(window.hwnd(), 1);
  const std::vector<std::string> stall = NextMessages(1, start);
  got.insert(got.end(), stall.begin(), stall.end());
  EXPECT_EQ(got, (std::vector<std::string>{"timer 1@50", "stalled@50"}));
  WinapiVirtualWatch(nullptr, 0, -1);
  WinapiVirtualActivity();  // both look again, and end
  for (HANDLE thread : threads) {
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    CloseHandle(thread);
  }
}

TEST_F(VirtualClockTest, TheWatcherIsToldOnceOfTheLimitAtWhichTheClockStops) {
  TestWindow window;
  const uint64_t start = Now();
  WinapiVirtualWatch(window.hwnd(), kNewsMessage, DeadlineIn(25));
  ASSERT_NE(SetTimer(window.hwnd(), 1, 10, nullptr), 0u);
  // Due at the limit still comes first; after the limit, time goes on.
  ASSERT_NE(SetTimer(window.hwnd(), 2, 25, nullptr), 0u);
  const std::vector<std::string> got = NextMessages(6, start);
  KillTimer(window.hwnd(), 1);
  KillTimer(window.hwnd(), 2);
  WinapiVirtualWatch(nullptr, 0, -1);
  EXPECT_EQ(got, (std::vector<std::string>{"timer 1@10", "timer 1@20", "timer 2@25", "limit@25",
                                           "timer 1@30", "timer 1@40"}));
}

TEST_F(VirtualClockTest, AThreadThatLeftIsNoStallUntilItsEndIsSignalled) {
  TestWindow window;
  WinapiVirtualWatch(window.hwnd(), kNewsMessage, -1);
  for (int run = 0; run < 5; ++run) {
    const uint64_t start = Now();
    // The waiter's wait for the first thread's end has no deadline: between
    // that thread's leaving and its end nothing is due, yet its end comes.
    // A thread-local destroyed before the end is signalled holds that window
    // open for a moment of real time, in which a stall would be told.
    auto quick = [] {
      struct Linger {
        ~Linger() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }
      };
      thread_local Linger linger;
      (void)linger;
      Sleep(10);
    };
    HANDLE first = StartParticipant(&quick);
    ASSERT_NE(first, nullptr);
    const HWND target = window.hwnd();
    auto waiter = [first, target] {
      WaitForSingleObject(first, INFINITE);
      PostMessageW(target, WM_USER + 5, 0, 0);
    };
    HANDLE second = StartParticipant(&waiter);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(NextMessages(1, start), (std::vector<std::string>{"WM_USER+5@10"}))
        << "run " << run;
    for (HANDLE thread : {first, second}) {
      ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
      CloseHandle(thread);
    }
  }
  WinapiVirtualWatch(nullptr, 0, -1);
}

}  // namespace
