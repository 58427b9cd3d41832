// Posted messages: order across threads, exactly-once delivery, the queue's
// cap, the owning thread, quit, and destroyed windows.
#include <windows.h>
#include "tests/win32/TestWindow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The message number names the posting thread and wParam counts that thread's posts, so each
// thread's order can be checked although the four streams mix. The total, 4 * 2000 = 8000, stays
// below the queue's cap of 10000, so posting succeeds even if the receiver lags.
TEST(PostMessage, EachMessageFromManyThreadsArrivesOnceInItsThreadsOrder) {
  TestWindow window;
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        ASSERT_TRUE(PostMessageW(window.hwnd(), WM_USER + t, static_cast<WPARAM>(i), 0));
      }
    });
  }
  // Receive while they post: GetMessageW sleeps until the next one comes.
  std::vector<int> next(kThreads, 0);
  MSG msg;
  // The loop count is exact because GetMessageW blocks on an empty queue: one round more would not
  // return.
  for (int received = 0; received < kThreads * kPerThread; ++received) {
    ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
    DispatchMessageW(&msg);
    const int t = static_cast<int>(msg.message - WM_USER);
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    ASSERT_EQ(msg.wParam, static_cast<WPARAM>(next[t])) << "thread " << t;
    ++next[t];
  }
  for (auto& poster : posters) poster.join();
  // With all posters joined, an empty queue here rules out duplicates.
  EXPECT_EQ(DrainMessages(), 0);
  EXPECT_EQ(window.Received().size(), static_cast<size_t>(kThreads * kPerThread));
}

TEST(PostMessage, WindowProcedureRunsOnTheCreatingThreadOnly) {
  TestWindow window;
  DWORD poster = 0;
  std::thread other([&] {
    poster = GetCurrentThreadId();
    ASSERT_TRUE(PostMessageW(window.hwnd(), WM_USER + 5, 1, 2));
    EXPECT_EQ(DrainMessages(), 0);  // nothing is queued for the posting thread
  });
  other.join();
  // Still empty after the post has returned: posting only queues, and the procedure runs when this
  // thread dispatches.
  EXPECT_TRUE(window.Received().empty());
  EXPECT_EQ(DrainMessages(), 1);
  auto received = window.Received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].message, static_cast<UINT>(WM_USER + 5));
  EXPECT_EQ(received[0].wParam, 1u);
  EXPECT_EQ(received[0].lParam, 2);
  EXPECT_EQ(received[0].threadId, GetCurrentThreadId());
  EXPECT_NE(received[0].threadId, poster);
}

TEST(PostMessage, QueueHoldsTenThousandMessagesThenRefuses) {
  TestWindow window;
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(PostMessageW(window.hwnd(), WM_USER, i, 0)) << i;
  // Cleared first, so that the code read afterwards must come from the refused post.
  SetLastError(0);
  EXPECT_FALSE(PostMessageW(window.hwnd(), WM_USER, 10000, 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
  // Taking one message makes room for one more.
  MSG msg;
  // Removed but not dispatched, so the window never records message 0.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 0u);
  EXPECT_TRUE(PostMessageW(window.hwnd(), WM_USER, 10001, 0));
  EXPECT_FALSE(PostMessageW(window.hwnd(), WM_USER, 10002, 0));
  // One taken and one added leaves 10000: the messages 1 to 9999 and then 10001. Ending in 10001
  // shows that the refused 10000 and 10002 left nothing in the queue.
  EXPECT_EQ(DrainMessages(), 10000);
  auto received = window.Received();
  ASSERT_EQ(received.size(), 10000u);
  EXPECT_EQ(received.back().wParam, 10001u);
}

TEST(PostMessage, PeekWithoutRemoveLeavesTheMessage) {
  TestWindow window;
  ASSERT_TRUE(PostMessageW(window.hwnd(), WM_USER, 1, 0));
  ASSERT_TRUE(PostMessageW(window.hwnd(), WM_USER + 1, 2, 0));
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.wParam, 1u);
  // A range filter skips to the first message inside it.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_USER + 1, WM_USER + 1, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 2u);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 1u);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST(PostMessage, DestroyedWindowGetsNothingAndRefusesPosts) {
  auto window = std::make_unique<TestWindow>();
  HWND hwnd = window->hwnd();
  ASSERT_TRUE(PostMessageW(hwnd, WM_USER, 1, 0));
  window.reset();
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(DrainMessages(), 0);  // the queued message went with the window
  SetLastError(0);
  EXPECT_FALSE(PostMessageW(hwnd, WM_USER, 2, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

// The owner thread never calls DestroyWindow; its exit alone must end the window. The class is not
// tied to the thread, so it is unregistered here, which succeeds only once no window of it
// remains.
TEST(PostMessage, WindowsEndWithTheirThread) {
  HWND hwnd = nullptr;
  std::thread owner([&] {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"THREAD_END_CLASS";
    ASSERT_NE(RegisterClassExW(&wc), 0);
    hwnd = CreateWindowExW(0, L"THREAD_END_CLASS", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
  });
  owner.join();
  ASSERT_NE(hwnd, nullptr);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(PostMessageW(hwnd, WM_USER, 0, 0));
  EXPECT_TRUE(UnregisterClassW(L"THREAD_END_CLASS", GetModuleHandleW(nullptr)));
}

// What a thread calls after its queue went with its other thread-locals (a
// static destructor at process exit runs after them on the exiting thread)
// finds a queue that owns nothing: the calls fail, and touch nothing freed.
struct LateCalls {
  HWND hwnd = nullptr;
  std::promise<std::vector<DWORD>>* results = nullptr;
  ~LateCalls() {
    std::vector<DWORD> errors;
    SetLastError(0);
    errors.push_back(PostMessageW(nullptr, WM_USER, 0, 0) ? 0 : GetLastError());
    SetLastError(0);
    errors.push_back(DestroyWindow(hwnd) ? 0 : GetLastError());
    SetLastError(0);
    errors.push_back(SetTimer(hwnd, 1, 10, nullptr) != 0 ? 0 : GetLastError());
    MSG msg;
    errors.push_back(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE) ? 1 : 0);
    results->set_value(errors);
  }
};

TEST(PostMessage, CallsAfterTheThreadsQueueIsGoneFailCleanly) {
  std::promise<std::vector<DWORD>> results;
  std::future<std::vector<DWORD>> late = results.get_future();
  std::thread owner([&] {
    // Made before the thread's queue, so destroyed after it.
    thread_local LateCalls calls;
    calls.results = &results;
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"LATE_CALLS_CLASS";
    ASSERT_NE(RegisterClassExW(&wc), 0);
    calls.hwnd = CreateWindowExW(0, L"LATE_CALLS_CLASS", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE,
                                 nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(calls.hwnd, nullptr);
    ASSERT_TRUE(PostMessageW(nullptr, WM_USER, 0, 0));  // left in the queue
  });
  owner.join();
  ASSERT_EQ(late.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(late.get(), (std::vector<DWORD>{ERROR_INVALID_WINDOW_HANDLE,
                                            ERROR_INVALID_WINDOW_HANDLE,
                                            ERROR_INVALID_WINDOW_HANDLE, 0}));
  EXPECT_TRUE(UnregisterClassW(L"LATE_CALLS_CLASS", GetModuleHandleW(nullptr)));
}

// The quit is held back until the posted messages are gone, then GetMessageW reports it by
// returning FALSE with the exit code, 7, in wParam.
TEST(Quit, GetMessageReturnsFalseWithTheCodeAfterPostedMessages) {
  TestWindow window;
  ASSERT_TRUE(PostMessageW(window.hwnd(), WM_USER, 1, 0));
  PostQuitMessage(7);
  MSG msg;
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER));
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), FALSE);
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));  // consumed once
}

// The other thread's quit ends with that thread; a quit kept per process would show up in this
// thread's queue.
TEST(Quit, BelongsToTheThreadThatAskedForIt) {
  std::thread other([] { PostQuitMessage(3); });
  other.join();
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST(Quit, WakesAGetMessageOnTheSameThreadOnlyWhenPostedThere) {
  // A thread in GetMessageW wakes for a message posted from elsewhere and ends
  // its loop on the quit its own window procedure asks for.
  std::promise<HWND> created;
  std::atomic<int> exitCode{-1};
  std::thread loop([&] {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
      // The posted wParam becomes the exit code: 42 goes in with WM_USER, through PostQuitMessage,
      // into the wParam of WM_QUIT and out to exitCode.
      if (m == WM_USER) PostQuitMessage(static_cast<int>(w));
      return DefWindowProcW(h, m, w, l);
    };
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"QUIT_LOOP_CLASS";
    RegisterClassExW(&wc);
    HWND hwnd = CreateWindowExW(0, L"QUIT_LOOP_CLASS", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
    // Set only after creation, so the main thread's get() blocks until there is a window to post
    // to.
    created.set_value(hwnd);
    MSG msg;
    // GetMessageW returns -1 on an error, which a plain truth test would take for a message; hence
    // the comparison with 0.
    BOOL r;
    while ((r = GetMessageW(&msg, nullptr, 0, 0)) > 0) DispatchMessageW(&msg);
    exitCode = static_cast<int>(msg.wParam);
    // A window can be destroyed only by its own thread, and must go before its class can be
    // unregistered.
    DestroyWindow(hwnd);
    UnregisterClassW(L"QUIT_LOOP_CLASS", GetModuleHandleW(nullptr));
  });
  // The loop may not be waiting yet; a posted message is kept until it is.
  EXPECT_TRUE(PostMessageW(created.get_future().get(), WM_USER, 42, 0));
  loop.join();
  EXPECT_EQ(exitCode.load(), 42);
}

TEST(PostMessage, WakesAThreadAsleepInGetMessageEveryTimeInAPingPong) {
  // Two threads hand a message back and forth, each asleep in GetMessageW
  // until the other posts: a wake-up lost on either side would leave its
  // thread asleep until its fail-safe timer, which then ends the test.
  constexpr int kRounds = 20000;
  constexpr UINT kFailSafeMs = 30000;
  TestWindow mine;
  std::promise<HWND> partnerWindow;
  std::atomic<int> partnerTimers{0};
  std::thread partner([&] {
    TestWindow theirs;
    ASSERT_NE(SetTimer(theirs.hwnd(), 1, kFailSafeMs, nullptr), 0u);
    partnerWindow.set_value(theirs.hwnd());
    MSG msg;
    for (int i = 0; i < kRounds; ++i) {
      ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
      if (msg.message == WM_TIMER) {
        ++partnerTimers;
        ASSERT_TRUE(PostMessageW(mine.hwnd(), WM_USER + 1, 0, 0));  // lets the main loop end
        return;
      }
      ASSERT_EQ(msg.message, static_cast<UINT>(WM_USER));
      ASSERT_EQ(msg.wParam, static_cast<WPARAM>(i));
      ASSERT_TRUE(PostMessageW(mine.hwnd(), WM_USER, static_cast<WPARAM>(i), 0));
    }
  });
  const HWND theirs = partnerWindow.get_future().get();
  ASSERT_NE(SetTimer(mine.hwnd(), 1, kFailSafeMs, nullptr), 0u);
  // No ASSERT before the join: the partner ends on its own, at the latest
  // at its fail-safe.
  MSG msg;
  int answered = 0;
  for (int i = 0; i < kRounds; ++i) {
    if (!PostMessageW(theirs, WM_USER, static_cast<WPARAM>(i), 0)) break;
    // A timer, or the partner's message that it stopped, ends the rounds.
    if (GetMessageW(&msg, nullptr, 0, 0) != TRUE || msg.message != WM_USER) break;
    if (msg.wParam != static_cast<WPARAM>(i)) break;
    ++answered;
  }
  partner.join();
  KillTimer(mine.hwnd(), 1);
  EXPECT_EQ(answered, kRounds);
  EXPECT_EQ(partnerTimers.load(), 0);
  DrainMessages();
}

}  // namespace
