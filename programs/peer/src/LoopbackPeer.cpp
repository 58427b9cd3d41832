#include "programs/peer/src/LoopbackPeer.h"

#include <cstdio>
#include <exception>

namespace {

constexpr uint32_t kNoTimeLimit = 0xFFFFFFFFu;
constexpr size_t kGatherPieces = 64;

}  // namespace

void LoopbackPeer::Run() {
  uint64_t serial = 1;
  while (KivLoopbackLink* link = KivLoopbackAccept(kNoTimeLimit)) {
    try {
      Serve(serial, link);
    } catch (const std::exception& e) {
      Complain(serial, std::string(e.what()) + "; connection closed");
    }
    KivLoopbackClose(link);
    SetQuiet(true);
    ++serial;
  }
}

void LoopbackPeer::SetQuiet(bool quiet) {
  if (quiet_.exchange(quiet) != quiet && quiet && quietNotice_ != nullptr) {
    quietNotice_(quietContext_);
  }
}

void LoopbackPeer::Serve(uint64_t serial, KivLoopbackLink* link) {
  PeerChannel channel;
  for (;;) {
    core_.FireDue([&](uint64_t of) -> PeerChannel* { return of == serial ? &channel : nullptr; });
    core_.ReleaseIdle([&](auto release) { release(channel); });
    // A disconnect goes after the responses before it, as kiv-peer's.
    if (!Flush(channel, link) || channel.closing) return;
    std::string reason;
    if (!core_.HandleHeld(serial, channel, reason)) {
      Complain(serial, reason + "; connection closed");
      return;
    }
    // Still held: the answers due at once go out first.
    if (!PeerCore::Reading(channel)) continue;
    // Everything written and handled: quiet unless an answer waits for its time.
    SetQuiet(!core_.AnswersScheduled());
    const int64_t wait = core_.MsUntilNextDue();
    size_t room = 0;
    char* space = channel.reader.Space(room);
    const int32_t n = KivLoopbackRead(link, space, static_cast<uint32_t>(room),
                                      wait < 0 ? kNoTimeLimit : static_cast<uint32_t>(wait));
    if (n > 0) SetQuiet(false);
    if (n < 0) {
      if (channel.reader.Buffered() > 0) {
        Complain(serial, "left in the middle of a frame; connection closed");
      }
      return;
    }
    if (n > 0 && !core_.Received(serial, channel, static_cast<size_t>(n), reason)) {
      Complain(serial, reason + "; connection closed");
      return;
    }
  }
}

bool LoopbackPeer::Flush(PeerChannel& channel, KivLoopbackLink* link) {
  ResponseOutput::Piece pieces[kGatherPieces];
  while (!channel.output.Empty()) {
    const size_t count = channel.output.Pending(pieces, kGatherPieces);
    size_t written = 0;
    for (size_t i = 0; i < count; ++i) {
      if (!KivLoopbackWrite(link, pieces[i].data, static_cast<uint32_t>(pieces[i].size))) {
        return false;
      }
      written += pieces[i].size;
    }
    channel.output.Wrote(written);
  }
  return true;
}
