#include "standins/kivIPC/src/Frame.h"

#include <algorithm>
#include <cstring>

namespace kivipc {
namespace {

// Shifts make the order little-endian on any host: 300 (0x12C) goes out as 2C 01 00 00.
void PutU32(std::string& out, uint32_t v) {
  const char bytes[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                         static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
  out.append(bytes, 4);
}

// Reads the fields of a body one after the other, never past its end.
class BodyCursor {
 public:
  BodyCursor(const char* data, size_t size) : p_(data), left_(size) {}

  bool U32(uint32_t& v) {
    if (left_ < 4) return false;
    v = GetU32(p_);
    p_ += 4;
    left_ -= 4;
    return true;
  }

  bool Bytes(const char*& out, size_t& size) {
    uint32_t n = 0;
    // n comes from the stream, so it is compared with what is left before p_ moves. On failure the
    // length itself is already consumed, so the caller must give up on the body.
    if (!U32(n) || n > left_) return false;
    out = p_;
    size = n;
    p_ += n;
    left_ -= n;
    return true;
  }

  bool AtEnd() const { return left_ == 0; }

 private:
  const char* p_;
  size_t left_;
};

}  // namespace

bool AppendRequestHead(std::string& out, int32_t id, const char* app, size_t appLength,
                       size_t payloadLength) {
  const size_t fixed = 1 + 4 + 4 + 4;
  static_assert(fixed == KIV_IPC_REQUEST_FRAME_OVERHEAD, "kivIPC.h names the request's overhead");
  if (appLength > kMaxFrameSize - fixed || payloadLength > kMaxFrameSize - fixed - appLength) {
    return false;
  }
  const auto body = static_cast<uint32_t>(fixed + appLength + payloadLength);
  out.reserve(out.size() + kFrameHeaderSize + fixed + appLength);
  PutU32(out, body);
  out.push_back(static_cast<char>(FrameType::Request));
  PutU32(out, static_cast<uint32_t>(id));
  PutU32(out, static_cast<uint32_t>(appLength));
  out.append(app, appLength);
  PutU32(out, static_cast<uint32_t>(payloadLength));
  return true;
}

bool AppendRequestFrame(std::string& out, int32_t id, const char* app, size_t appLength,
                        const void* payload, size_t payloadLength) {
  const size_t start = out.size();
  out.reserve(start + kFrameHeaderSize + 13 + appLength + payloadLength);
  if (!AppendRequestHead(out, id, app, appLength, payloadLength)) return false;
  out.append(static_cast<const char*>(payload), payloadLength);
  return true;
}

bool AppendResponseFrame(std::string& out, int32_t id, const void* data, size_t dataLength) {
  const size_t fixed = 1 + 4 + 4;
  if (dataLength > kMaxFrameSize - fixed) return false;
  const auto body = static_cast<uint32_t>(fixed + dataLength);
  out.reserve(out.size() + kFrameHeaderSize + body);
  PutU32(out, body);
  out.push_back(static_cast<char>(FrameType::Response));
  PutU32(out, static_cast<uint32_t>(id));
  PutU32(out, static_cast<uint32_t>(dataLength));
  out.append(static_cast<const char*>(data), dataLength);
  return true;
}

void PatchFrameId(std::string& frame, size_t frameStart, int32_t id) {
  const auto v = static_cast<uint32_t>(id);
  // The id has a fixed width, bytes 5 to 8 of the frame, so overwriting it leaves every length
  // valid. frameStart must be where an encoded frame begins.
  for (size_t i = 0; i < 4; ++i) {
    frame[frameStart + kFrameIdOffset + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  }
}

void FrameReader::Append(const char* data, size_t size) {
  // Drop what has been consumed before the buffer grows again.
  if (start_ > 0 && (start_ == buffer_.size() || start_ >= buffer_.size() / 2)) {
    // Erasing moves the unread bytes to the front; waiting until about half is consumed keeps that
    // cost in proportion to what was read. Views from NextView are invalid from here on.
    buffer_.erase(0, start_);
    start_ = 0;
  }
  // Room for the frame in hand ahead of what has arrived: up to twice what
  // has come of it, at least kReserveAhead, never beyond its end. A large frame
  // is then moved a few times at most, while a bare header cannot make the
  // reader claim a maximal frame. The length is checked later, in Next.
  if (buffer_.size() - start_ >= kFrameHeaderSize) {
    const uint32_t body = GetU32(buffer_.data() + start_);
    if (body <= kMaxFrameSize) {
      const size_t frameEnd = start_ + kFrameHeaderSize + body;
      const size_t arrived = buffer_.size() - start_ + size;
      // With 100,000 bytes arrived this gives 1 MiB; with 3 MiB arrived it gives 6 MiB, cut off at
      // the end of the frame.
      const size_t ahead = std::max(kReserveAhead, 2 * arrived);
      buffer_.reserve(std::min(frameEnd, start_ + ahead));
    }
  }
  buffer_.append(data, size);
}

FrameReader::Status FrameReader::Next(Frame& frame, std::string& error) {
  FrameView view;
  const Status status = NextView(view, error);
  if (status != Status::Frame) return status;
  frame.type = view.type;
  frame.id = view.id;
  // The view's app is null for a response, so there is nothing to assign from; clear drops a name
  // left in a reused Frame.
  if (view.appLength > 0) {
    frame.app.assign(view.app, view.appLength);
  } else {
    frame.app.clear();
  }
  frame.bytes.assign(view.bytes, view.size);  // never null: it points into the body
  return status;
}

FrameStatus DecodeFrame(const char* head, size_t available, FrameView& frame, size_t& frameSize,
                        std::string& error) {
  if (available < kFrameHeaderSize) return FrameStatus::NeedMore;
  const uint32_t body = GetU32(head);
  // Judged as soon as four bytes are here, so a bad length is reported at once and its body never
  // awaited.
  if (body == 0 || body > kMaxFrameSize) {
    error = body == 0 ? "empty frame"
                      : "frame of " + std::to_string(body) + " bytes exceeds the limit of " +
                            std::to_string(kMaxFrameSize) + " bytes";
    return FrameStatus::Error;
  }
  if (available - kFrameHeaderSize < body) return FrameStatus::NeedMore;

  BodyCursor cursor(head + kFrameHeaderSize + 1, body - 1);
  const auto type = static_cast<unsigned char>(head[kFrameHeaderSize]);
  uint32_t id = 0;
  bool ok = cursor.U32(id);
  frame.app = nullptr;
  frame.appLength = 0;
  if (type == static_cast<unsigned char>(FrameType::Request)) {
    frame.type = FrameType::Request;
    ok = ok && cursor.Bytes(frame.app, frame.appLength) && cursor.Bytes(frame.bytes, frame.size);
  } else if (type == static_cast<unsigned char>(FrameType::Response)) {
    frame.type = FrameType::Response;
    ok = ok && cursor.Bytes(frame.bytes, frame.size);
  } else {
    error = "frame of unknown type " + std::to_string(type);
    return FrameStatus::Error;
  }
  // Leftover bytes are as wrong as missing ones: a response with a body of 14 and a data length of
  // 4 uses 9 + 4 = 13 and leaves one over.
  if (!ok || !cursor.AtEnd()) {
    error = "malformed frame: its fields do not fill its length of " + std::to_string(body) +
            " bytes";
    return FrameStatus::Error;
  }
  frame.id = static_cast<int32_t>(id);
  frameSize = kFrameHeaderSize + body;
  return FrameStatus::Frame;
}

FrameReader::Status FrameReader::NextView(FrameView& frame, std::string& error) {
  if (failed_) {
    error = "frame reader used after an error";
    return Status::Error;
  }
  size_t frameSize = 0;
  const Status status = DecodeFrame(buffer_.data() + start_, buffer_.size() - start_, frame, frameSize, error);
  if (status == Status::Error) failed_ = true;
  // Only the index moves; the bytes stay in place, which keeps the view valid until Append.
  if (status == Status::Frame) start_ += frameSize;
  return status;
}

}  // namespace kivipc
