// Waiting for the calling thread's message queue without taking a message.
#ifndef TAMO_TESTS_IPC_MESSAGEWAIT_H
#define TAMO_TESTS_IPC_MESSAGEWAIT_H

#include <windows.h>

// Returns when a message may have arrived for the calling thread, or after
// `milliseconds`.
void WaitForMessages(DWORD milliseconds);

#endif
