// Cost of timer operations with many timers pending on one window: setting a
// new one, replacing one, killing one, and one expiry (retrieve + dispatch).
#include <windows.h>
#include "platform_test_hooks.h"

#include <benchmark/benchmark.h>

namespace {

// SetTimer gets this as its callback, so DispatchMessageW calls it for an expiry instead of the
// window procedure.
VOID CALLBACK Ignore(HWND, UINT, UINT_PTR, DWORD) {}

// A window with `pending` timers set (ids 1..pending, long periods).
class TimerWindow {
 public:
  explicit TimerWindow(int64_t pending) {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TIMER_BENCHMARK_CLASS";
    RegisterClassExW(&wc);
    hwnd = CreateWindowExW(0, wc.lpszClassName, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           wc.hInstance, nullptr);
    for (int64_t id = 1; id <= pending; ++id) {
      // Periods run from 600000 to 600999 ms (id 1 gives 600001, id 1000 gives 600000), so the
      // first expiry is about ten minutes away.
      SetTimer(hwnd, static_cast<UINT_PTR>(id), 600000 + static_cast<UINT>(id % 1000), Ignore);
    }
  }
  ~TimerWindow() {
    // The window goes first: a class cannot be unregistered while a window of it exists, and the
    // next TimerWindow registers the same name again.
    DestroyWindow(hwnd);
    UnregisterClassW(L"TIMER_BENCHMARK_CLASS", GetModuleHandleW(nullptr));
  }
  HWND hwnd;
};

void BM_SetAndKillNewTimer(benchmark::State& state) {
  TimerWindow window(state.range(0));
  // One past the last pending id, for example 1001 with 1000 pending, so SetTimer adds a timer
  // instead of replacing one.
  const UINT_PTR id = static_cast<UINT_PTR>(state.range(0)) + 1;
  for (auto _ : state) {
    SetTimer(window.hwnd, id, 5000, Ignore);
    KillTimer(window.hwnd, id);
  }
  state.counters["pending"] = static_cast<double>(WinapiTimerCount());
}

void BM_ReplaceTimer(benchmark::State& state) {
  TimerWindow window(state.range(0));
  UINT_PTR id = 1;
  const UINT_PTR count = static_cast<UINT_PTR>(state.range(0));
  for (auto _ : state) {
    SetTimer(window.hwnd, id, 5000, Ignore);
    // Cycles through 1..count: with 1000 timers, 999 leads to 1000 and 1000 back to 1. The count
    // must not be zero.
    id = id % count + 1;
  }
}

void BM_FireTimer(benchmark::State& state) {
  TimerWindow window(state.range(0));
  UINT_PTR id = 1;
  const UINT_PTR count = static_cast<UINT_PTR>(state.range(0));
  MSG msg;
  for (auto _ : state) {
    WinapiFireTimerNow(window.hwnd, id);
    PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE);
    DispatchMessageW(&msg);
    id = id % count + 1;
  }
}

void BM_PostAndDispatch(benchmark::State& state) {
  TimerWindow window(state.range(0));
  MSG msg;
  for (auto _ : state) {
    PostMessageW(window.hwnd, WM_USER, 0, 0);
    PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE);
    DispatchMessageW(&msg);
  }
}

}  // namespace

BENCHMARK(BM_SetAndKillNewTimer)->Arg(1000)->Arg(100000);
BENCHMARK(BM_ReplaceTimer)->Arg(1000)->Arg(100000);
BENCHMARK(BM_FireTimer)->Arg(1000)->Arg(100000);
// Zero works here because no id is cycled; it gives the message cost without pending timers.
BENCHMARK(BM_PostAndDispatch)->Arg(0)->Arg(100000);

BENCHMARK_MAIN();
