// kiv-peer's service inside another process: the same PeerCore and handler,
// serving the channels that connect to kivIPC's loopback endpoint
// (kivIPCLoopback.h) instead of a socket or pipe. One channel at a time, in
// the order they connect, as a host opens them.
#ifndef TAMO_PEER_LOOPBACKPEER_H
#define TAMO_PEER_LOOPBACKPEER_H

#include "programs/peer/src/PeerCore.h"

#include "kivIPCLoopback.h"

#include <atomic>
#include <cstdint>

class LoopbackPeer {
 public:
  // The endpoint must be listening (KivLoopbackListen); nowMs as for PeerCore.
  LoopbackPeer(LuaHandler& handler, PeerCore::NowFunction nowMs) : core_(handler, nowMs) {}

  // Serves channels until the endpoint stops listening
  // (KivLoopbackStopListening) and the channel in hand has closed.
  void Run();

  // Whether nothing is due here: no answer waits for its time or to be
  // written, no request waits to be handled. Read from any thread.
  bool Quiet() const { return quiet_.load(); }
  // `notice(context)` runs on the service's thread each time it becomes
  // quiet. Set before Run.
  void NotifyQuiet(void (*notice)(void*), void* context) {
    quietNotice_ = notice;
    quietContext_ = context;
  }
  // Where handler errors go, as for PeerCore. Set before Run.
  void ReportErrors(HandlerErrorReport errors) { core_.ReportErrors(errors); }

 private:
  // Serves one channel until either end closes it.
  void Serve(uint64_t serial, KivLoopbackLink* link);
  // Hands the channel's framed responses to the link; false when it is closed.
  static bool Flush(PeerChannel& channel, KivLoopbackLink* link);

  void SetQuiet(bool quiet);

  PeerCore core_;
  std::atomic<bool> quiet_{true};
  void (*quietNotice_)(void*) = nullptr;
  void* quietContext_ = nullptr;
};

#endif
