// What the C interface (kivIPC.cpp) asks of a channel, whatever carries it:
// a connection to kiv-peer (Channel) or the process's loopback (Loopback.h).
#ifndef TAMO_KIVIPC_CHANNELEND_H
#define TAMO_KIVIPC_CHANNELEND_H

#include "kivIPC.h"
#include "standins/kivIPC/src/ChannelState.h"

#include <cstdint>

namespace kivipc {

class ChannelEnd {
 public:
  virtual ~ChannelEnd() = default;
  // The results of the C operations of the same names (kivIPC.h).
  virtual int32_t SendRequest(const char* destApp, const void* data, int32_t length) = 0;
  virtual int32_t WaitForEvent(uint32_t timeoutMs) = 0;
  virtual SharePacket* TakePacket() = 0;
  virtual bool Disconnected() = 0;
  virtual void Close() = 0;
  // Close, then wait for the channel's threads, if it has any.
  virtual void Shutdown() = 0;
  // For tests (kivIPCTestHooks.h).
  virtual ChannelState& State() = 0;
};

}  // namespace kivipc

#endif
