#include "ipc/IPCMessageLoop.h"

#include "ipc/IPCManager.h"

#include <algorithm>
#include <chrono>

using std::chrono::milliseconds;

namespace {

using Clock = IPCManager::Clock;

// Limits beyond this (about 70 years) are no limit: the deadline cannot overflow.
constexpr long long kLongestLimitMs = 1LL << 41;

// The timer's message only wakes the wait; the loop reads the clock itself.
VOID CALLBACK IPCRunTimerProc(HWND, UINT, UINT_PTR, DWORD) {}

LoopOutcome Failure(const char* operation) {
  LoopOutcome outcome;
  outcome.end = LoopEnd::Failed;
  outcome.failed = operation;
  outcome.error = GetLastError();
  return outcome;
}

LoopOutcome RunLoop(IPCManager& manager, bool limited, Clock::time_point deadline,
                    bool& timerSet) {
  MSG message;
  for (;;) {
    if (manager.GetPendingCount() == 0) return LoopOutcome{};
    BOOL got = limited ? PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) : FALSE;
    if (!got) {
      if (limited) {
        const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return LoopOutcome{LoopEnd::Timeout};
        // Set before every wait: a loop nested in a callback (a host's) may
        // have replaced or killed it meanwhile.
        const UINT elapse = static_cast<UINT>(std::clamp<long long>(
            left, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM));
        if (SetTimer(manager.GetWindow(), IPC_RUN_TIMER_ID, elapse, IPCRunTimerProc) == 0) {
          return Failure("SetTimer");
        }
        timerSet = true;
      }
      got = GetMessageW(&message, nullptr, 0, 0);
      if (got == -1) return Failure("GetMessageW");
    }
    if (got == 0 || message.message == WM_QUIT) {
      const int code = static_cast<int>(message.wParam);
      // Taken from the queue, so posted again: a loop outside this one (a
      // host's) ends as well.
      PostQuitMessage(code);
      return LoopOutcome{LoopEnd::Quit, code};
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
    if (limited && manager.GetPendingCount() != 0 && Clock::now() >= deadline) {
      return LoopOutcome{LoopEnd::Timeout};
    }
  }
}

}  // namespace

LoopOutcome RunMessageLoop(long long limitMs) {
  IPCManager& manager = IPCManager::Instance();
  const bool limited = limitMs >= 0 && limitMs <= kLongestLimitMs;
  const Clock::time_point deadline =
      limited ? Clock::now() + milliseconds(limitMs) : Clock::time_point::max();
  bool timerSet = false;
  const LoopOutcome outcome = RunLoop(manager, limited, deadline, timerSet);
  if (timerSet) KillTimer(manager.GetWindow(), IPC_RUN_TIMER_ID);
  return outcome;
}
