// What kiv-peer does with its channels, whatever carries their bytes: it splits
// each channel's stream into request frames, runs the handler on each, keeps
// the responses on the schedule until they fall due, and then frames them into
// the channel's output. The platform's I/O loop (Peer.cpp on Unix,
// PipePeer.cpp on Windows, LoopbackPeer.cpp in a host) reads into each
// channel's reader, writes its output and closes the connections. Memory kept
// for large requests goes once they stop coming.
//
// A channel's unsent answers are bounded, as the channel bounds its own: while
// its framed answers not yet written, with those due at once that wait to be
// framed, hold kHeldAnswerBytes or more, no more of its requests are handled
// and the loop reads none, so the host's sends back up as with any slow
// destination; requests read already wait in the reader. Once the output has
// drained under the bound, HandleHeld takes them up again.
#ifndef TAMO_PEER_PEERCORE_H
#define TAMO_PEER_PEERCORE_H

#include "programs/peer/src/LuaHandler.h"
#include "programs/peer/src/RequestReader.h"
#include "programs/peer/src/ResponseOutput.h"
#include "programs/peer/src/ResponseSchedule.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The transport-neutral state of one channel.
struct PeerChannel {
  RequestReader reader;   // reads go to reader.Space()
  ResponseOutput output;  // framed responses not yet written
  size_t dueAnswerBytes = 0;  // of answers due when made, still on the schedule
  bool held = false;      // requests wait in the reader for the answers to drain
  int64_t lastInputMs = 0;
  bool closing = false;  // disconnect requested: flush, then close
  bool dead = false;     // to be closed and forgotten
};

// "kiv-peer: channel N: TEXT" on standard error.
void Complain(uint64_t serial, const std::string& text);

// How handler errors are reported: each as one line on standard error,
//   PREFIX: handle: MESSAGE (request "NAME", id N)
// (NAME escaped as the trace escapes it), then, when notify is set, given to
// notify(context, line) without its newline, on the thread that runs the
// handler.
struct HandlerErrorReport {
  const char* prefix = "kiv-peer";
  void (*notify)(void* context, const std::string& line) = nullptr;
  void* context = nullptr;
};

class PeerCore {
 public:
  // A channel's large read buffer goes after it has sent nothing for this long,
  // the handler's garbage and kept blocks once no channel has.
  static constexpr int64_t kIdleReleaseMs = 1000;

  // The bound on a channel's unsent answers: a few of the large answers, for
  // which the transport's buffers (256 KiB) are a fraction, so the writes go
  // on while the requests behind wait; a single larger answer still goes.
  static constexpr size_t kHeldAnswerBytes = 4 << 20;

  // Milliseconds of a monotonic clock.
  using NowFunction = int64_t (*)();

  // nowMs: the clock that delays are measured on.
  explicit PeerCore(LuaHandler& handler, NowFunction nowMs = SteadyNowMs)
      : handler_(handler), nowMs_(nowMs) {}
  // Where handler errors go besides standard error (kiv-peer's by default).
  void ReportErrors(HandlerErrorReport errors) { errors_ = errors; }

  // n bytes were read into channel.reader.Space() of channel `serial`: handles
  // each complete request, unless the answers reach the bound first (then
  // channel.held). False, with reason, when the stream is bad and the
  // channel must be closed.
  bool Received(uint64_t serial, PeerChannel& channel, size_t n, std::string& reason);
  // For a held channel whose answers have drained under the bound: handles
  // the requests that wait, as Received does. Nothing for any other channel.
  bool HandleHeld(uint64_t serial, PeerChannel& channel, std::string& reason);
  // Whether the loop may read the channel: not while requests wait in it.
  static bool Reading(const PeerChannel& channel) { return !channel.held; }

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

  // Lets go of the large read buffers of channels idle for kIdleReleaseMs, and
  // collects the handler's garbage and lets its kept blocks go once every
  // channel is, if that time has come. True when it let memory go.
  // forEach(f) calls f(PeerChannel&) for every channel.
  template <typename ForEach>
  bool ReleaseIdle(ForEach forEach) {
    const int64_t now = NowMs();
    if (releaseDueMs_ < 0 || releaseDueMs_ > now) return false;
    releaseDueMs_ = -1;
    bool released = false;
    if (largeSinceRelease_) {
      if (now - lastInputMs_ >= kIdleReleaseMs) {
        handler_.ReleaseKeptMemory();
        largeSinceRelease_ = false;
        released = true;
      } else {
        ReleaseLater(lastInputMs_ + kIdleReleaseMs);
      }
    }
    forEach([this, now, &released](PeerChannel& channel) {
      if (channel.reader.LargeSize() == 0) return;
      if (now - channel.lastInputMs < kIdleReleaseMs) {
        ReleaseLater(channel.lastInputMs + kIdleReleaseMs);
      } else if (channel.reader.ReleaseLarge()) {
        released = true;
      } else {
        ReleaseLater(now + kIdleReleaseMs);  // a frame has begun to arrive in it
      }
    });
    return released;
  }

  // Milliseconds until the next response falls due or idle memory is to go (0
  // if that is now), or -1 when neither is waiting; at most 1,000,000.
  int64_t MsUntilNextDue() const;

  // Whether answers (or disconnects) wait on the schedule for their time.
  bool AnswersScheduled() const { return !schedule_.Empty(); }

  int64_t NowMs() const { return nowMs_(); }
  // The C++ library's steady clock, kiv-peer's.
  static int64_t SteadyNowMs();

 private:
  static bool OverBound(const PeerChannel& channel) {
    return channel.output.Bytes() + channel.dueAnswerBytes >= kHeldAnswerBytes;
  }
  // Handles the complete requests in the reader while the answers stay under
  // the bound.
  bool HandleRequests(uint64_t serial, PeerChannel& channel, std::string& reason);
  void Handle(uint64_t serial, PeerChannel& channel, const kivipc::FrameView& frame);
  void ReportHandlerError(const std::string& message, const PeerRequest& request) const;
  static void Emit(ScheduledResponse& response, PeerChannel& channel);
  void ReleaseLater(int64_t dueMs) {
    if (releaseDueMs_ < 0 || dueMs < releaseDueMs_) releaseDueMs_ = dueMs;
  }

  LuaHandler& handler_;
  const NowFunction nowMs_;
  HandlerErrorReport errors_;
  ResponseSchedule schedule_;
  int64_t releaseDueMs_ = -1;  // when ReleaseIdle has work; -1: none
  int64_t lastInputMs_ = 0;    // of any channel
  // A large request came since the handler's memory was last let go: its
  // strings are garbage or kept blocks.
  bool largeSinceRelease_ = false;
};

#endif
