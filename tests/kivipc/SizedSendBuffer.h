// The send buffer that the system grants a socket which the channel and
// kiv-peer size for large frames: how much of their output the kernel holds
// before a write takes less than it was given.
#ifndef TAMO_TESTS_KIVIPC_SIZEDSENDBUFFER_H
#define TAMO_TESTS_KIVIPC_SIZEDSENDBUFFER_H

#include <cstddef>

#if !defined(_WIN32)
#include "standins/kivIPC/src/Endpoint.h"

#include <sys/socket.h>
#include <unistd.h>
#endif

// In bytes, as SO_SNDBUF reports it; 0 on Windows, whose pipes keep the
// channel's own buffer sizes, and when no socket can be made.
inline size_t SizedSendBufferBytes() {
#if defined(_WIN32)
  return 0;
#else
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
  kivipc::SizeSendBufferForLargeFrames(pair[0]);
  int size = 0;
  socklen_t length = sizeof size;
  const bool known = ::getsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &size, &length) == 0;
  ::close(pair[0]);
  ::close(pair[1]);
  return known && size > 0 ? static_cast<size_t>(size) : 0;
#endif
}

#endif
