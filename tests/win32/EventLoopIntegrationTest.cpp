// The readiness descriptor for hosts with an event loop of their own.
#include <windows.h>
#include "event_loop_integration.h"
#include "platform_test_hooks.h"
#include "tests/win32/TestWindow.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <thread>

namespace {

bool Readable(int fd, int timeoutMs = 0) {
  pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN) != 0;
}

int timerCalls = 0;
VOID CALLBACK CountTimer(HWND, UINT, UINT_PTR, DWORD) { ++timerCalls; }

class EventLoopIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    timerCalls = 0;
    fd = WinapiMessageFd();
    ASSERT_GE(fd, 0);
    DrainMessages();
  }
  TestWindow window;
  int fd = -1;
};

TEST_F(EventLoopIntegration, DescriptorIsTheThreadsOwnAndStable) {
  EXPECT_EQ(WinapiMessageFd(), fd);
  int other = -1;
  std::thread t([&] { other = WinapiMessageFd(); });
  t.join();
  EXPECT_NE(other, fd);
}

TEST_F(EventLoopIntegration, ReadableWhileAPostedMessageWaits) {
  EXPECT_FALSE(Readable(fd));
  std::thread poster([&] { PostMessageW(window.hwnd(), WM_USER, 1, 0); });
  EXPECT_TRUE(Readable(fd, -1));  // woken by the post from the other thread
  poster.join();
  EXPECT_TRUE(Readable(fd));      // level: stays readable until dispatched
  EXPECT_TRUE(WinapiDispatchReady(nullptr));
  EXPECT_FALSE(Readable(fd));
  ASSERT_EQ(window.Received().size(), 1u);
}

TEST_F(EventLoopIntegration, MessagesPostedWhileDispatchingWaitForTheNextRound) {
  // The window procedure of this class posts once more for each message.
  static HWND self = nullptr;
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_USER) PostMessageW(self, WM_USER, w + 1, 0);
    return DefWindowProcW(h, m, w, l);
  };
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"REPOSTING_CLASS";
  ASSERT_NE(RegisterClassExW(&wc), 0);
  self = CreateWindowExW(0, L"REPOSTING_CLASS", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
  PostMessageW(self, WM_USER, 0, 0);
  EXPECT_TRUE(WinapiDispatchReady(nullptr));
  EXPECT_TRUE(Readable(fd));  // the re-post is pending, not dispatched in the same round
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 1u);
  EXPECT_FALSE(Readable(fd));
  DestroyWindow(self);
  UnregisterClassW(L"REPOSTING_CLASS", GetModuleHandleW(nullptr));
}

TEST_F(EventLoopIntegration, ReadableWhenATimerIsDue) {
  SetTimer(window.hwnd(), 1, 60000, CountTimer);
  EXPECT_FALSE(Readable(fd));
  ASSERT_TRUE(WinapiFireTimerNow(window.hwnd(), 1));
  EXPECT_TRUE(Readable(fd));
  EXPECT_TRUE(WinapiDispatchReady(nullptr));
  EXPECT_EQ(timerCalls, 1);
  EXPECT_FALSE(Readable(fd));  // next expiry is a period away
  // Killing a due timer makes the descriptor quiet again.
  ASSERT_TRUE(WinapiFireTimerNow(window.hwnd(), 1));
  EXPECT_TRUE(Readable(fd));
  KillTimer(window.hwnd(), 1);
  EXPECT_FALSE(Readable(fd));
  EXPECT_TRUE(WinapiDispatchReady(nullptr));
  EXPECT_EQ(timerCalls, 1);
}

TEST_F(EventLoopIntegration, PollWakesForARealTimer) {
  SetTimer(window.hwnd(), 2, USER_TIMER_MINIMUM, CountTimer);
  EXPECT_TRUE(Readable(fd, -1));
  EXPECT_TRUE(WinapiDispatchReady(nullptr));
  EXPECT_EQ(timerCalls, 1);
  KillTimer(window.hwnd(), 2);
}

TEST_F(EventLoopIntegration, QuitEndsTheRoundWithItsCode) {
  PostMessageW(window.hwnd(), WM_USER, 1, 0);
  PostQuitMessage(5);
  PostMessageW(window.hwnd(), WM_USER, 2, 0);
  EXPECT_TRUE(Readable(fd));
  int exitCode = -1;
  EXPECT_FALSE(WinapiDispatchReady(&exitCode));
  EXPECT_EQ(exitCode, 5);
  // Posted messages come before the quit; nothing more was dispatched.
  EXPECT_EQ(window.Received().size(), 2u);
  EXPECT_FALSE(Readable(fd));
  EXPECT_TRUE(WinapiDispatchReady(&exitCode));
}

}  // namespace
