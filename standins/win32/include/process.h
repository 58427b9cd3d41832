/* Linux stand-in for the C runtime's thread start (<process.h> on Windows). */
#ifndef TAMO_STANDIN_PROCESS_H
#define TAMO_STANDIN_PROCESS_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned(__stdcall* _beginthreadex_proc_type)(void*);

/* Starts a thread that runs startAddress(argList) at once and returns its
 * handle (a HANDLE as uintptr_t), or 0 on failure. security and stackSize are
 * ignored; initFlag must be 0 (suspended start is not supported). The thread's
 * id goes to *threadId when threadId is not null. The handle is waited on with
 * WaitForSingleObject and released with CloseHandle. */
uintptr_t _beginthreadex(void* security, unsigned stackSize, _beginthreadex_proc_type startAddress,
                         void* argList, unsigned initFlag, unsigned* threadId);

#ifdef __cplusplus
}
#endif

#endif
