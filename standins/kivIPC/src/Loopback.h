// The loopback channel (kivIPCLoopback.h): a link of two byte streams in
// memory between the module's channel and a peer in the same process. The
// channel's end is a ChannelState like a socket's, read and written here
// without an I/O thread: a send writes what the link has room for and queues
// the rest, which the peer's reads and later sends move on, and a waiter reads
// the link through the same PacketReader as a socket's bytes.
#ifndef TAMO_KIVIPC_LOOPBACK_H
#define TAMO_KIVIPC_LOOPBACK_H

#include "standins/kivIPC/src/ChannelEnd.h"

#include <memory>

namespace kivipc {

// True when the environment selects the loopback endpoint.
bool LoopbackSelected();

// A channel to the loopback endpoint, or null when it does not listen (or
// there is no memory for the channel).
std::shared_ptr<ChannelEnd> ConnectLoopback(size_t receiveLimit, int32_t firstRequestId);

}  // namespace kivipc

#endif
