/* Virtual time of the Linux platform stand-in. Not part of the Windows API:
 * for a host that runs scripts against an in-process peer and wants their
 * time-outs and delays to cost nothing and to come in a fixed order.
 *
 * Once enabled, the platform's monotonic clock (QueryPerformanceCounter,
 * GetTickCount64, GetTickCount, timers, Sleep) reads a virtual clock that
 * starts at 0 and stands still while any participating thread can run. A
 * participant is a thread that waits only through calls that know the clock:
 * GetMessageW, Sleep, WinapiVirtualSleep. When every participant waits and
 * no activity has been noted since it last looked, the clock jumps to the
 * earliest time a waiter waits for and wakes them all. Threads from
 * _beginthreadex participate from their creation to their end; other
 * threads join with WinapiVirtualJoin.
 *
 * A wait that knows the clock follows this pattern, so that no activity can
 * slip between the check and the wait:
 *
 *   lock the state;
 *   while (!ready) {
 *     uint64_t seen = WinapiVirtualSnapshot();   (while the state is locked)
 *     unlock; WinapiVirtualSleep(seen, deadlineNs); lock;
 *   }
 *
 * and whoever makes a waiter ready calls WinapiVirtualActivity after the
 * change. The readiness descriptor of event_loop_integration.h follows the
 * real clock and is not for use with virtual time. */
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
 * WinapiVirtualLeave (or its end, for threads of _beginthreadex). A thread
 * that must count from before it starts: its creator calls
 * WinapiVirtualReserve, and the new thread WinapiVirtualClaim. */
void WinapiVirtualJoin(void);
void WinapiVirtualReserve(void);
void WinapiVirtualClaim(void);
void WinapiVirtualLeave(void);

/* The count of activities so far; see the pattern above. */
uint64_t WinapiVirtualSnapshot(void);
/* Notes that something a waiter may wait for has happened: waiters look
 * again, and the clock does not jump past it. */
void WinapiVirtualActivity(void);
/* Waits until an activity after `seen`, or until the clock reaches
 * deadlineNs (nanoseconds of the platform's clock; negative: no limit). */
void WinapiVirtualSleep(uint64_t seen, int64_t deadlineNs);

/* Nanoseconds of the platform's monotonic clock, virtual or real. */
int64_t WinapiMonotonicNs(void);

#ifdef __cplusplus
}
#endif

#endif
