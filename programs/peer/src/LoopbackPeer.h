// kiv-peer's service inside another process: the same PeerCore and handler,
// serving the channels that connect to kivIPC's loopback endpoint
// (kivIPCLoopback.h) instead of a socket or pipe. One channel at a time, in
// the order they connect, as a host opens them.
#ifndef TAMO_PEER_LOOPBACKPEER_H
#define TAMO_PEER_LOOPBACKPEER_H

#include "programs/peer/src/PeerCore.h"

#include "kivIPCLoopback.h"

#include <cstdint>

class LoopbackPeer {
 public:
  // The endpoint must be listening (KivLoopbackListen); nowMs and errors as
  // for PeerCore.
  LoopbackPeer(LuaHandler& handler, PeerCore::NowFunction nowMs,
               HandlerErrorReport errors = HandlerErrorReport())
      : core_(handler, nowMs, errors) {}

  // Serves channels until the endpoint stops listening
  // (KivLoopbackStopListening) and the channel in hand has closed.
  void Run();

 private:
  // Serves one channel until either end closes it.
  void Serve(uint64_t serial, KivLoopbackLink* link);
  // Hands the channel's framed responses to the link; false when it is closed.
  static bool Flush(PeerChannel& channel, KivLoopbackLink* link);

  PeerCore core_;
};

#endif
