/*
 * Polls the message descriptor, so no message is taken; INFINITE becomes -1, an unlimited wait.
 */
#include "tests/ipc/MessageWait.h"

#include "event_loop_integration.h"

#include <poll.h>

void WaitForMessages(DWORD milliseconds) {
  pollfd ready{WinapiMessageFd(), POLLIN, 0};
  poll(&ready, 1, static_cast<int>(milliseconds));
}
