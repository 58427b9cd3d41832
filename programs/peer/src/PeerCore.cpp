#include "programs/peer/src/PeerCore.h"

#include "ipc/EscapedName.h"

#include <chrono>
#include <cstdio>

void Complain(uint64_t serial, const std::string& text) {
  std::fprintf(stderr, "kiv-peer: channel %llu: %s\n", static_cast<unsigned long long>(serial),
               text.c_str());
}

int64_t PeerCore::SteadyNowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t PeerCore::MsUntilNextDue() const {
  int64_t due = releaseDueMs_;
  // A negative due means no release is planned. With a release at 5000, a response at 4200 and now
  // 4000, the result is 200.
  if (!schedule_.Empty() && (due < 0 || schedule_.NextDueMs() < due)) due = schedule_.NextDueMs();
  if (due < 0) return -1;
  const int64_t wait = due - NowMs();
  // The cap keeps the value within an int for poll; waking early is harmless, as the loop asks
  // again.
  return wait <= 0 ? 0 : wait > 1000000 ? 1000000 : wait;
}

bool PeerCore::Received(uint64_t serial, PeerChannel& channel, size_t n, std::string& reason) {
  channel.reader.Received(n);
  channel.lastInputMs = lastInputMs_ = NowMs();
  return HandleRequests(serial, channel, reason);
}

bool PeerCore::HandleHeld(uint64_t serial, PeerChannel& channel, std::string& reason) {
  if (!channel.held || OverBound(channel)) return true;
  return HandleRequests(serial, channel, reason);
}

bool PeerCore::HandleRequests(uint64_t serial, PeerChannel& channel, std::string& reason) {
  // Each frame is handled in place, before the reader is used again.
  kivipc::FrameView frame;
  std::string error;
  for (;;) {
    channel.held = OverBound(channel);
    if (channel.held) return true;
    switch (channel.reader.Next(frame, error)) {
      case RequestReader::Status::NeedMore:
        if (channel.reader.LargeSize() > 0 || handler_.KeptMemory() > 0) {
          largeSinceRelease_ = true;
          ReleaseLater(lastInputMs_ + kIdleReleaseMs);
        }
        return true;
      case RequestReader::Status::Error:
        reason = "bad frame: " + error;
        return false;
      case RequestReader::Status::Frame:
        if (frame.type != kivipc::FrameType::Request) {
          reason = "bad frame: a response where a request was expected";
          return false;
        }
        Handle(serial, channel, frame);
        break;
    }
  }
}

void PeerCore::Handle(uint64_t serial, PeerChannel& channel, const kivipc::FrameView& frame) {
  PeerRequest request;
  request.id = frame.id;
  request.app = frame.app != nullptr ? frame.app : "";
  request.appLength = frame.appLength;
  request.payload = frame.bytes;
  request.payloadLength = frame.size;
  PeerReply reply;
  std::string error;
  if (!handler_.Call(request, reply, error)) {
    ReportHandlerError(error, request);
    return;
  }
  if (!reply.act) return;
  ScheduledResponse response;
  response.dueMs = NowMs() + reply.delayMs;
  response.channel = serial;
  response.id = reply.id;
  response.data = std::move(reply.data);
  response.disconnect = reply.disconnect;
  if (reply.delayMs <= 0 && response.data.Held()) {
    response.countedBytes = ResponseOutput::FrameBytes(response.data.Size());
    channel.dueAnswerBytes += response.countedBytes;
  }
  schedule_.Add(std::move(response));
}

void PeerCore::ReportHandlerError(const std::string& message, const PeerRequest& request) const {
  const std::string line = std::string(errors_.prefix) + ": handle: " + message + " (request " +
                           QuotedName(request.payload, static_cast<int>(request.payloadLength)) +
                           ", id " + std::to_string(request.id) + ")";
  // One write, whole: the host's thread may write to standard error as well.
  const std::string printed = line + "\n";
  std::fwrite(printed.data(), 1, printed.size(), stderr);
  if (errors_.notify != nullptr) errors_.notify(errors_.context, line);
}

void PeerCore::Emit(ScheduledResponse& response, PeerChannel& channel) {
  channel.dueAnswerBytes -= response.countedBytes;
  const size_t size = response.data.Size();
  if (response.data.Held() && !channel.output.Add(response.id, std::move(response.data))) {
    Complain(response.channel,
             "response of " + std::to_string(size) + " bytes is larger than a frame may be; not sent");
  }
  if (response.disconnect) channel.closing = true;
}
