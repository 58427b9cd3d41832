#include "benchmarks/request/MessageLoopHandoff.h"

#include "benchmarks/request/Samples.h"

#include <windows.h>

#include <ctime>
#include <future>
#include <thread>

namespace requestbench {
namespace {

const UINT kPing = WM_USER + 1;

LRESULT CALLBACK HandoffProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// A message-only window of the calling thread.
HWND CreateHandoffWindow() {
  return CreateWindowExW(0, L"RequestBenchHandoff", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE,
                         nullptr, GetModuleHandleW(nullptr), nullptr);
}

}  // namespace

// Ping-pong of posted messages between the windows of two threads, each
// asleep in GetMessageW until the other posts; one hand-off is half a round.
void RunMessageLoopHandoff(const Workload& work) {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = HandoffProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"RequestBenchHandoff";
  if (RegisterClassExW(&wc) == 0) return;
  const HWND mine = CreateHandoffWindow();
  const int rounds = work.sequentialRoundTrips;
  std::promise<HWND> partnerWindow;
  std::thread partner([&] {
    const HWND theirs = CreateHandoffWindow();
    partnerWindow.set_value(theirs);
    MSG msg;
    for (int i = 0; i < rounds && GetMessageW(&msg, nullptr, 0, 0) > 0; ++i) {
      if (!PostMessageW(mine, kPing, 0, 0)) break;
    }
    DestroyWindow(theirs);
  });
  const HWND theirs = partnerWindow.get_future().get();
  std::vector<double> samples;
  samples.reserve(static_cast<size_t>(rounds));
  const std::clock_t cpu = std::clock();
  MSG msg;
  for (int i = 0; i < rounds && mine != nullptr && theirs != nullptr; ++i) {
    const Clock::time_point start = Clock::now();
    if (!PostMessageW(theirs, kPing, 0, 0) || GetMessageW(&msg, nullptr, 0, 0) <= 0) break;
    samples.push_back(MicrosecondsSince(start) / 2);
  }
  const double cpuUs = static_cast<double>(std::clock() - cpu) * 1e6 / CLOCKS_PER_SEC;
  partner.join();
  DestroyWindow(mine);
  UnregisterClassW(L"RequestBenchHandoff", GetModuleHandleW(nullptr));
  if (samples.size() != static_cast<size_t>(rounds)) {
    std::fprintf(stderr, "request-benchmark: the message loop hand-off stopped early\n");
    return;
  }
  Report("loop_handoff_p50_us", Percentile(samples, 0.50));
  Report("loop_handoff_p99_us", Percentile(samples, 0.99));
#ifndef _WIN32
  // std::clock() is the process's CPU time on Linux (the wall clock on Windows).
  Report("loop_handoff_cpu_us", cpuUs / (2.0 * rounds));
#else
  (void)cpuUs;
#endif
}

}  // namespace requestbench
