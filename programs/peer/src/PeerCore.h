// What kiv-peer does with its channels, whatever carries their bytes: it splits
// each channel's stream into request frames, runs the handler on each, keeps
// the responses on the schedule until they fall due, and then frames them into
// the channel's output. The platform's I/O loop (Peer.cpp on Unix,
// PipePeer.cpp on Windows) moves the bytes and closes the connections.
#ifndef TAMO_PEER_PEERCORE_H
#define TAMO_PEER_PEERCORE_H

#include "programs/peer/src/LuaHandler.h"
#include "programs/peer/src/ResponseSchedule.h"
#include "standins/kivIPC/src/Frame.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The transport-neutral state of one channel.
struct PeerChannel {
  kivipc::FrameReader reader;
  std::string out;       // framed responses not yet written
  size_t outOffset = 0;  // bytes of out already written
  bool closing = false;  // disconnect requested: flush, then close
  bool dead = false;     // to be closed and forgotten

  bool HasOutput() const { return outOffset < out.size(); }
  // n more bytes of out were written.
  void Wrote(size_t n);
};

// "kiv-peer: channel N: TEXT" on standard error.
void Complain(uint64_t serial, const std::string& text);

class PeerCore {
 public:
  explicit PeerCore(LuaHandler& handler) : handler_(handler) {}

  // Takes bytes received on channel `serial` and handles each complete request.
  // False, with reason, when the stream is bad and the channel must be closed.
  bool Receive(uint64_t serial, PeerChannel& channel, const char* data, size_t size,
               std::string& reason);

  // Frames every response that is due into its channel's output. find(serial)
  // gives the channel, or null when it has gone.
  template <typename Find>
  void FireDue(Find find) {
    const int64_t now = NowMs();
    while (!schedule_.Empty() && schedule_.NextDueMs() <= now) {
      ScheduledResponse response = schedule_.Take();
      PeerChannel* channel = find(response.channel);
      if (channel == nullptr || channel->dead || channel->closing) continue;
      Emit(response, *channel);
    }
  }

  // Milliseconds until the next response falls due (0 if one is due now), or -1
  // when none is waiting; at most 1,000,000.
  int64_t MsUntilNextDue() const;

  static int64_t NowMs();

 private:
  void Handle(uint64_t serial, const kivipc::FrameView& frame);
  static void Emit(const ScheduledResponse& response, PeerChannel& channel);

  LuaHandler& handler_;
  ResponseSchedule schedule_;
};

#endif
