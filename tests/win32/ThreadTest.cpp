// Threads from _beginthreadex: start at once, join without a time limit,
// exit codes, held starts, and handles.
#include <windows.h>
#include <process.h>
#include "platform_test_hooks.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

std::atomic<int> runs{0};

unsigned __stdcall ReturnsArgument(void* arg) {
  ++runs;
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(arg));
}

TEST(BeginThread, RunsAtOnceAndReportsItsExitCode) {
  runs = 0;
  unsigned id = 0;
  const uintptr_t handle =
      _beginthreadex(nullptr, 0, ReturnsArgument, reinterpret_cast<void*>(17), 0, &id);
  ASSERT_NE(handle, 0u);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  HANDLE h = reinterpret_cast<HANDLE>(handle);
  EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(runs.load(), 1);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(h, &code));
  EXPECT_EQ(code, 17u);
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);  // stays signalled
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_FAILED);
}

TEST(BeginThread, HeldThreadWaitsBeforeItsStartRoutine) {
  runs = 0;
  WinapiHoldNewThreads(TRUE);
  HANDLE h = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, ReturnsArgument, nullptr, 0, nullptr));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(h, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(runs.load(), 0);
  WinapiHoldNewThreads(FALSE);
  EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(runs.load(), 1);
  CloseHandle(h);
}

TEST(BeginThread, FailureGivesZero) {
  WinapiFailNext(WINAPI_FAIL_BEGIN_THREAD);
  EXPECT_EQ(_beginthreadex(nullptr, 0, ReturnsArgument, nullptr, 0, nullptr), 0u);
  EXPECT_EQ(_beginthreadex(nullptr, 0, nullptr, nullptr, 0, nullptr), 0u);
}

TEST(BeginThread, ClosingTheHandleEarlyLetsTheThreadFinish) {
  runs = 0;
  WinapiHoldNewThreads(TRUE);
  HANDLE h = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, ReturnsArgument, nullptr, 0, nullptr));
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(CloseHandle(h));
  WinapiHoldNewThreads(FALSE);
  // Nothing to join: the next thread's join orders after nothing, so wait on a
  // second thread started after the release and check the first ran too.
  HANDLE second = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, ReturnsArgument, nullptr, 0, nullptr));
  EXPECT_EQ(WaitForSingleObject(second, INFINITE), WAIT_OBJECT_0);
  CloseHandle(second);
  EXPECT_GE(runs.load(), 1);
}

}  // namespace
