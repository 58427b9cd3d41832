/* Test hooks of the Linux platform stand-in. Not part of the Windows API;
 * module code never includes it. */
#ifndef TAMO_STANDIN_PLATFORM_TEST_HOOKS_H
#define TAMO_STANDIN_PLATFORM_TEST_HOOKS_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Makes the timer (hwnd, id) due now, so that the owning thread's loop
 * retrieves it next, without waiting for its period. FALSE when there is no
 * such timer. Any thread may call it. */
BOOL WinapiFireTimerNow(HWND hwnd, UINT_PTR idEvent);

/* Reports the period and procedure of the timer (hwnd, id); either output may
 * be null. FALSE when there is no such timer. Any thread may call it. */
BOOL WinapiGetTimerInfo(HWND hwnd, UINT_PTR idEvent, UINT* elapse, TIMERPROC* timerFunc);

/* Number of timers of the calling thread's windows. */
size_t WinapiTimerCount(void);

/* The process's quota of USER objects (windows and timers) from now on; 0
 * restores the default of 10,000. Returns the quota it replaces. */
size_t WinapiSetUserObjectLimit(size_t limit);

/* USER objects the process holds now. */
size_t WinapiUserObjectCount(void);

/* Called with the four values of each DefWindowProcW call, on the calling
 * thread; a null observer removes it. */
typedef void (*WinapiDefWindowProcObserver)(HWND hwnd, UINT message, WPARAM wParam,
                                            LPARAM lParam, void* context);
void WinapiSetDefWindowProcObserver(WinapiDefWindowProcObserver observer, void* context);

/* Called, on the posting thread and outside any lock, each time PostMessageW
 * refuses a message because the target thread's queue is full; a null
 * observer removes it. */
typedef void (*WinapiPostRefusedObserver)(HWND hwnd, UINT message, void* context);
void WinapiSetPostRefusedObserver(WinapiPostRefusedObserver observer, void* context);

/* Makes the next call of one operation fail, as the platform may. */
typedef enum WinapiFailPoint {
  WINAPI_FAIL_REGISTER_CLASS = 1, /* RegisterClassExW returns 0, ERROR_NOT_ENOUGH_MEMORY */
  WINAPI_FAIL_CREATE_WINDOW = 2,  /* CreateWindowExW returns null, ERROR_NOT_ENOUGH_MEMORY */
  WINAPI_FAIL_BEGIN_THREAD = 3    /* _beginthreadex returns 0 */
} WinapiFailPoint;
void WinapiFailNext(WinapiFailPoint point);

/* While held, threads from _beginthreadex start but do not enter their start
 * routine; releasing lets every held thread go on. */
void WinapiHoldNewThreads(BOOL hold);

#ifdef __cplusplus
}
#endif

#endif
