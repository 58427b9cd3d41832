#include "programs/peer/src/PeerCore.h"

#include <chrono>
#include <cstdio>

void PeerChannel::Wrote(size_t n) {
  outOffset += n;
  if (outOffset >= out.size()) {
    out.clear();
    outOffset = 0;
  }
}

void Complain(uint64_t serial, const std::string& text) {
  std::fprintf(stderr, "kiv-peer: channel %llu: %s\n", static_cast<unsigned long long>(serial),
               text.c_str());
}

int64_t PeerCore::NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t PeerCore::MsUntilNextDue() const {
  if (schedule_.Empty()) return -1;
  const int64_t wait = schedule_.NextDueMs() - NowMs();
  return wait <= 0 ? 0 : wait > 1000000 ? 1000000 : wait;
}

bool PeerCore::Receive(uint64_t serial, PeerChannel& channel, const char* data, size_t size,
                       std::string& reason) {
  channel.reader.Append(data, size);
  // Each frame is handled in place, before the reader is used again.
  kivipc::FrameView frame;
  std::string error;
  for (;;) {
    switch (channel.reader.NextView(frame, error)) {
      case kivipc::FrameReader::Status::NeedMore:
        return true;
      case kivipc::FrameReader::Status::Error:
        reason = "bad frame: " + error;
        return false;
      case kivipc::FrameReader::Status::Frame:
        if (frame.type != kivipc::FrameType::Request) {
          reason = "bad frame: a response where a request was expected";
          return false;
        }
        Handle(serial, frame);
        break;
    }
  }
}

void PeerCore::Handle(uint64_t serial, const kivipc::FrameView& frame) {
  PeerRequest request;
  request.id = frame.id;
  request.app = frame.app != nullptr ? frame.app : "";
  request.appLength = frame.appLength;
  request.payload = frame.bytes;
  request.payloadLength = frame.size;
  PeerReply reply;
  std::string error;
  if (!handler_.Call(request, reply, error)) {
    std::fprintf(stderr, "kiv-peer: handle: %s\n", error.c_str());
    return;
  }
  if (!reply.act) return;
  ScheduledResponse response;
  response.dueMs = NowMs() + reply.delayMs;
  response.channel = serial;
  response.id = reply.id;
  response.hasData = reply.hasData;
  response.data = std::move(reply.data);
  response.disconnect = reply.disconnect;
  schedule_.Add(std::move(response));
}

void PeerCore::Emit(const ScheduledResponse& response, PeerChannel& channel) {
  if (response.hasData &&
      !kivipc::AppendResponseFrame(channel.out, response.id, response.data.data(),
                                   response.data.size())) {
    Complain(response.channel, "response of " + std::to_string(response.data.size()) +
                                   " bytes is larger than a frame may be; not sent");
  }
  if (response.disconnect) channel.closing = true;
}
