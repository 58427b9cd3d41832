/* Event-loop integration of the Linux platform stand-in. Not part of the
 * Windows API: for a host that runs its own loop (poll, epoll, libuv, ...)
 * instead of GetMessageW/DispatchMessageW.
 *
 * Usage, on the thread that owns the windows:
 *
 *   int fd = WinapiMessageFd();          // once; add it to the loop for reading
 *   ...when fd is readable:
 *   int exitCode;
 *   if (!WinapiDispatchReady(&exitCode)) { ...PostQuitMessage(exitCode) was seen... }
 *
 * The descriptor belongs to the calling thread and to the stand-in: never read,
 * write or close it. It is readable exactly while the thread has a posted
 * message, a pending quit request, or a timer that is due, and stays readable
 * until those are dispatched; the host does not read from it. Mixing this with
 * GetMessageW/PeekMessageW on the same thread is allowed. */
#ifndef TAMO_STANDIN_EVENT_LOOP_INTEGRATION_H
#define TAMO_STANDIN_EVENT_LOOP_INTEGRATION_H

#include "windows.h" /* beside this header, wherever both are installed */

#ifdef __cplusplus
extern "C" {
#endif

/* The calling thread's readiness descriptor (created on first call), or -1
 * when it cannot be created (GetLastError tells why). */
int WinapiMessageFd(void);

/* Dispatches, on the calling thread, what is ready at the time of the call:
 * the posted messages, then the timers that are due (messages posted meanwhile
 * wait for the next call). Returns FALSE, with the quit code in *exitCode when
 * exitCode is not null, once a quit request is reached (it is consumed, and
 * nothing after it is dispatched in this call); TRUE otherwise. */
BOOL WinapiDispatchReady(int* exitCode);

#ifdef __cplusplus
}
#endif

#endif
