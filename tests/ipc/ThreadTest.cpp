// Thread: start once, stop before the body begins, join, restart after Reset.
#include "ipc/Thread.h"

#include "platform_test_hooks.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

class CountingThread : public Thread {
 public:
  unsigned Run() override {
    ++runs;
    // Differs from the exit code 0 of a skipped body, so the tests can tell the two apart.
    return 7;
  }
  // Atomic because the started thread increments it while the test's thread may read it.
  std::atomic<int> runs{0};
};

DWORD ExitCode(const Thread& thread) {
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread.GetHandle(), &code));
  return code;
}

TEST(Thread, RunsOnceAndItsResultIsTheExitCode) {
  CountingThread thread;
  ASSERT_TRUE(thread.Start());
  EXPECT_FALSE(thread.Start());
  EXPECT_EQ(thread.Join(), WAIT_OBJECT_0);
  EXPECT_EQ(thread.runs.load(), 1);
  EXPECT_EQ(ExitCode(thread), 7u);
}

TEST(Thread, StopRequestedBeforeTheBodyBeginsSkipsItWithExitCodeZero) {
  CountingThread thread;
  // Holding the new thread makes the stop request certain to come before the body; otherwise the
  // two would race.
  WinapiHoldNewThreads(TRUE);
  ASSERT_TRUE(thread.Start());
  thread.RequestStop();
  WinapiHoldNewThreads(FALSE);
  EXPECT_EQ(thread.Join(), WAIT_OBJECT_0);
  EXPECT_EQ(thread.runs.load(), 0);
  EXPECT_EQ(ExitCode(thread), 0u);
}

TEST(Thread, FailedStartLeavesItNotStarted) {
  CountingThread thread;
  WinapiFailNext(WINAPI_FAIL_BEGIN_THREAD);
  EXPECT_FALSE(thread.Start());
  EXPECT_FALSE(thread.IsStarted());
  // WAIT_OBJECT_0 is also 0, so joining a thread that was not started looks like a successful
  // wait.
  EXPECT_EQ(thread.Join(), 0u);
  EXPECT_TRUE(thread.Start());  // a later start may succeed
  thread.Join();
}

TEST(Thread, ResetAfterJoinAllowsANewStartWhichClearsTheStopFlag) {
  CountingThread thread;
  ASSERT_TRUE(thread.Start());
  thread.RequestStop();
  thread.Join();
  thread.Reset();
  EXPECT_FALSE(thread.IsStarted());
  EXPECT_EQ(thread.GetHandle(), nullptr);
  // The stop request above races with the body, so the first run may have counted 0 or 1; only the
  // increase is checked.
  const int before = thread.runs.load();
  ASSERT_TRUE(thread.Start());
  // A flag left set would make the second start skip its body.
  EXPECT_FALSE(thread.IsStopRequested());
  thread.Join();
  EXPECT_EQ(thread.runs.load(), before + 1);
}

}  // namespace
