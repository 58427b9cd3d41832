#include "programs/peer/src/RequestReader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// Room asked for when no frame length is known yet: a header and a small body.
constexpr size_t kHeadRoom = 512;

uint32_t GetU32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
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

RequestReader::RequestReader() : base_(new char[kBaseSize]) {}

char* RequestReader::Space(size_t& room) {
  if (start_ == end_) {
    start_ = end_ = 0;
    if (inLarge_) LeaveLarge();
  }
  // Where the frame in hand ends, past start_; while its length is unknown (or
  // bad, which Next reports), a header and a small body.
  size_t need = Buffered() + kHeadRoom;
  if (Buffered() >= kivipc::kFrameHeaderSize) {
    const uint32_t body = GetU32(Data() + start_);
    if (body > 0 && body <= kivipc::kMaxFrameSize) need = kivipc::kFrameHeaderSize + body;
  }
  MakeRoom(need);
  room = Capacity() - end_;
  return Data() + end_;
}

void RequestReader::MakeRoom(size_t need) {
  if (need <= kBaseSize) {
    if (inLarge_) {
      MoveTo(base_.get());  // at most a small frame's bytes
      LeaveLarge();
    } else if (start_ + need > kBaseSize) {
      MoveTo(base_.get());
    }
    return;
  }
  if (inLarge_ && (start_ + need <= largeSize_ || (start_ == 0 && end_ < largeSize_))) return;
  // Once full, the large buffer must hold what has arrived and as much again
  // (at least kGrowthStep), or the whole frame when a doubling more would
  // reach its end; a kept one that does is used as it is.
  size_t bound = std::max(kGrowthStep, 2 * Buffered());
  if (bound >= need / 2) bound = need;
  if (largeSize_ < bound) {
    std::unique_ptr<char[]> larger(new char[bound]);
    std::memcpy(larger.get(), Data() + start_, Buffered());
    end_ = Buffered();
    start_ = 0;
    large_ = std::move(larger);
    largeSize_ = bound;
  } else if (!inLarge_ || start_ > 0) {
    MoveTo(large_.get());
  }
  inLarge_ = true;
}

void RequestReader::LeaveLarge() {
  inLarge_ = false;
  if (largeSize_ > kKeepLimit) ReleaseLarge();
}

void RequestReader::MoveTo(char* data) {
  std::memmove(data, Data() + start_, Buffered());
  end_ = Buffered();
  start_ = 0;
}

void RequestReader::Received(size_t n) { end_ += n; }

bool RequestReader::ReleaseLarge() {
  if (inLarge_) {
    // A read may be under way into the large buffer only while the start of
    // a frame waits in it.
    if (Buffered() > 0) return false;
    start_ = end_ = 0;
    inLarge_ = false;
  }
  large_.reset();
  largeSize_ = 0;
  return true;
}

RequestReader::Status RequestReader::Next(kivipc::FrameView& frame, std::string& error) {
  if (failed_) {
    error = "frame reader used after an error";
    return Status::Error;
  }
  const size_t available = Buffered();
  if (available < kivipc::kFrameHeaderSize) return Status::NeedMore;
  const char* head = Data() + start_;
  const uint32_t body = GetU32(head);
  if (body == 0 || body > kivipc::kMaxFrameSize) {
    failed_ = true;
    error = body == 0 ? "empty frame"
                      : "frame of " + std::to_string(body) + " bytes exceeds the limit of " +
                            std::to_string(kivipc::kMaxFrameSize) + " bytes";
    return Status::Error;
  }
  if (available - kivipc::kFrameHeaderSize < body) return Status::NeedMore;

  BodyCursor cursor(head + kivipc::kFrameHeaderSize + 1, body - 1);
  const auto type = static_cast<unsigned char>(head[kivipc::kFrameHeaderSize]);
  uint32_t id = 0;
  bool ok = cursor.U32(id);
  frame.app = nullptr;
  frame.appLength = 0;
  if (type == static_cast<unsigned char>(kivipc::FrameType::Request)) {
    frame.type = kivipc::FrameType::Request;
    ok = ok && cursor.Bytes(frame.app, frame.appLength) && cursor.Bytes(frame.bytes, frame.size);
  } else if (type == static_cast<unsigned char>(kivipc::FrameType::Response)) {
    frame.type = kivipc::FrameType::Response;
    ok = ok && cursor.Bytes(frame.bytes, frame.size);
  } else {
    failed_ = true;
    error = "frame of unknown type " + std::to_string(type);
    return Status::Error;
  }
  if (!ok || !cursor.AtEnd()) {
    failed_ = true;
    error = "malformed frame: its fields do not fill its length of " + std::to_string(body) +
            " bytes";
    return Status::Error;
  }
  frame.id = static_cast<int32_t>(id);
  start_ += kivipc::kFrameHeaderSize + body;
  return Status::Frame;
}
