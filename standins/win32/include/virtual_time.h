/* Virtual time of the Linux platform stand-in. Not part of the Windows API:
 * for a host that runs scripts against an in-process peer and wants their
 * time-outs and delays to cost nothing and to come in a fixed order.
 *
 * Once enabled, the platform's monotonic clock (QueryPerformanceCounter,
 * GetTickCount64, GetTickCount, timers, Sleep) reads a virtual clock that
 * starts at 0 and stands still while any participating thread runs.
 * Participants take turns: one runs at a time, and a participant gives the
 * turn away only when it waits through a call that knows the clock
 * (GetMessageW, Sleep, WaitForSingleObject, WinapiVirtualSleep and
 * WinapiVirtualSleepSoft). The turn goes to the participants made ready by
 * activities, in the order they began to wait; when none is ready, the clock
 * jumps to the earliest hard deadline of the waiters and the turn goes to
 * that waiter (of two with the same deadline, the one that began to wait
 * first). So a run is the same on every machine. Threads from _beginthreadex participate from their creation to
 * their end; other threads join with WinapiVirtualJoin (or Reserve/Claim).
 * A wait may also have a soft deadline (WinapiVirtualSleepSoft): it ends
 * at that time or any time later, and the clock never jumps to it alone.
 * When every participant waits with no deadline or a soft one, nothing can
 * ever happen again: the clock has stalled, and tells its watcher.
 *
 * A wait that knows the clock follows this pattern, so that no activity can
 * slip between the check and the wait:
 *
 *   lock the state;
 *   while (!ready && the deadline has not come) {
 *     uint64_t seen = WinapiVirtualSnapshot();   (while the state is locked)
 *     unlock; WinapiVirtualSleep(seen, deadlineNs); lock;
 *   }
 *
 * and whoever makes a waiter ready calls WinapiVirtualActivity after the
 * change. A participant must never wait otherwise for another participant
 * (a condition variable, a join): that one cannot take its turn. The
 * readiness descriptor of event_loop_integration.h follows the real clock
 * and is not for use with virtual time. */
#ifndef TAMO_STANDIN_VIRTUAL_TIME_H
#define TAMO_STANDIN_VIRTUAL_TIME_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Switches the process to virtual time, once, before any other thread uses
 * the platform, and makes the calling thread a participant. */
void WinapiVirtualTimeEnable(void);
BOOL WinapiVirtualTimeEnabled(void);

/* WinapiVirtualJoin: the calling thread participates from now on, until
 * WinapiVirtualLeave (or its end, for threads of _beginthreadex); it waits
 * for its turn first. A thread that must count from before it starts: its
 * creator takes a slot with WinapiVirtualReserve and hands it over, and the
 * new thread calls WinapiVirtualClaim with it, which waits for the turn. */
void WinapiVirtualJoin(void);
void* WinapiVirtualReserve(void);
void WinapiVirtualClaim(void* slot);
void WinapiVirtualLeave(void);

/* The count of activities so far; see the pattern above. */
uint64_t WinapiVirtualSnapshot(void);
/* Notes that something a waiter may wait for has happened: waiters look
 * again, and the clock does not jump past it. */
void WinapiVirtualActivity(void);
/* Waits until an activity after `seen`, or until the clock reaches
 * deadlineNs (nanoseconds of the platform's clock; negative: no limit). */
void WinapiVirtualSleep(uint64_t seen, int64_t deadlineNs);

/* As WinapiVirtualSleep, with a soft deadline: the wait may end at it or at
 * any time after. When the clock jumps to another waiter's deadline, the
 * soft waiters whose deadline it has reached look again after that waiter. */
void WinapiVirtualSleepSoft(uint64_t seen, int64_t deadlineNs);

/* What the clock tells its watcher, in the wParam of its message. */
#define WINAPI_VIRTUAL_STALLED 1 /* nothing can ever happen again */
#define WINAPI_VIRTUAL_LIMIT 2   /* the clock has reached the watch's limit */

/* Makes the calling participant the clock's watcher, which owns `window`
 * and waits only in GetMessageW (with no filter) while it watches. When the clock stalls, or
 * when no waiter is due by limitNs (negative: no limit) and the clock would
 * jump past it, the clock stops (at limitNs for the limit), the turn goes to
 * the watcher alone, and its GetMessageW returns `message` for `window` with
 * wParam WINAPI_VIRTUAL_STALLED or WINAPI_VIRTUAL_LIMIT. The limit is told
 * once; a stall is told each time one comes about. A null window ends the
 * watch, and so does the watcher's leaving. */
void WinapiVirtualWatch(HWND window, UINT message, int64_t limitNs);

/* Nanoseconds of the platform's monotonic clock, virtual or real. */
int64_t WinapiMonotonicNs(void);

#ifdef __cplusplus
}
#endif

#endif
