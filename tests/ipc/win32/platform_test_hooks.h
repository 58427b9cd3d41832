// The test hooks of the Linux platform stand-in that the transport and module
// tests call, for the real Win32 API, limited to what Win32 can do.
//
// Win32 can neither list a window's timers nor report their interval or
// procedure. These hooks serve the transport's timer: IPC_TICK_TIMER_ID with
// IPCTimerProc on the manager's window. A timer is probed with KillTimer, whose
// result tells whether it existed, and set again at once, short: the manager's
// tick finds nothing to do early and arms it again as it needs it.
#ifndef TAMO_TESTS_IPC_WIN32_PLATFORM_TEST_HOOKS_H
#define TAMO_TESTS_IPC_WIN32_PLATFORM_TEST_HOOKS_H

#include <windows.h>

#include <cstddef>

// Makes the transport's timer due now: its WM_TIMER is posted, so that the
// next round of the message loop runs IPCTimerProc. FALSE when there is no
// such timer.
BOOL WinapiFireTimerNow(HWND hwnd, UINT_PTR idEvent);

// Whether the timer exists. Win32 cannot report its interval or procedure:
// asking for them (non-null elapse or timerFunc) fails the test.
BOOL WinapiGetTimerInfo(HWND hwnd, UINT_PTR idEvent, UINT* elapse, TIMERPROC* timerFunc);

// The timers alive on the manager's window: its own, and any under the ids the
// fake channel has returned since its last reset (there should be none).
size_t WinapiTimerCount(void);

// Fault injection and held thread starts belong to the Linux stand-in: the
// tests that need them are excluded on Windows, and calling these fails the
// test that does.
typedef enum WinapiFailPoint {
  WINAPI_FAIL_REGISTER_CLASS,
  WINAPI_FAIL_CREATE_WINDOW,
  WINAPI_FAIL_BEGIN_THREAD,
} WinapiFailPoint;
void WinapiFailNext(WinapiFailPoint point);
void WinapiHoldNewThreads(BOOL hold);

#endif
