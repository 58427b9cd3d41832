/*
 * Blocks the calling thread until new queue input or the timeout.
 */
#include "tests/ipc/MessageWait.h"

void WaitForMessages(DWORD milliseconds) {
  MsgWaitForMultipleObjects(0, nullptr, FALSE, milliseconds, QS_ALLINPUT);
}
