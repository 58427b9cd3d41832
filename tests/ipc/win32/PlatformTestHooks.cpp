#include "platform_test_hooks.h"

#include "ipc/IPCManager.h"
#include "tests/ipc/FakeChannel.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// KillTimer reports whether the timer existed; an existing one is set again,
// short (see the header).
bool ProbeTimer(HWND hwnd, UINT_PTR idEvent) {
  if (hwnd == nullptr || !KillTimer(hwnd, idEvent)) return false;
  EXPECT_NE(SetTimer(hwnd, idEvent, USER_TIMER_MINIMUM, IPCTimerProc), 0u);
  return true;
}

}  // namespace

BOOL WinapiFireTimerNow(HWND hwnd, UINT_PTR idEvent) {
  if (!ProbeTimer(hwnd, idEvent)) return FALSE;
  // DispatchMessageW calls the procedure a WM_TIMER carries in lParam, as for
  // the messages of an expired timer.
  return PostMessageW(hwnd, WM_TIMER, idEvent, reinterpret_cast<LPARAM>(IPCTimerProc));
}

BOOL WinapiGetTimerInfo(HWND hwnd, UINT_PTR idEvent, UINT* elapse, TIMERPROC* timerFunc) {
  if (elapse != nullptr || timerFunc != nullptr) {
    ADD_FAILURE() << "Win32 cannot report a timer's interval or procedure";
    return FALSE;
  }
  return ProbeTimer(hwnd, idEvent) ? TRUE : FALSE;
}

size_t WinapiTimerCount(void) {
  const HWND window = IPCManager::Instance().GetWindow();
  size_t count = ProbeTimer(window, IPC_TICK_TIMER_ID) ? 1 : 0;
  std::set<int32_t> ids;
  for (const FakeChannel::SentRequest& sent : FakeChannel::GetStats().sent) ids.insert(sent.id);
  ids.erase(static_cast<int32_t>(IPC_TICK_TIMER_ID));
  for (int32_t id : ids) {
    // A timer under a request id would be one per request: counted, and gone.
    if (window != nullptr && KillTimer(window, static_cast<UINT_PTR>(static_cast<uint32_t>(id)))) {
      ++count;
    }
  }
  return count;
}

void WinapiFailNext(WinapiFailPoint point) {
  ADD_FAILURE() << "fault injection (point " << static_cast<int>(point)
                << ") needs the Linux platform stand-in";
}

void WinapiHoldNewThreads(BOOL) { ADD_FAILURE() << "held thread starts need the Linux platform stand-in"; }
