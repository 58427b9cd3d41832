// The stand-in's virtual clock (virtual_time.h). Virtual time is switched on
// once per process and stays on: these tests have a binary of their own.
#include "tests/win32/TestWindow.h"

#include <windows.h>
#include <process.h>
#include <virtual_time.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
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

// A participant thread of _beginthreadex that runs fn.
template <typename Fn>
HANDLE Start(Fn* fn) {
  return reinterpret_cast<HANDLE>(_beginthreadex(
      nullptr, 0, [](void* arg) -> unsigned {
        (*static_cast<Fn*>(arg))();
        return 0;
      },
      fn, 0, nullptr));
}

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
  HANDLE thread = Start(&work);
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
    HANDLE threads[] = {Start(&a), Start(&b), Start(&c), Start(&d)};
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
  HANDLE thread = Start(&poster);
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

}  // namespace
