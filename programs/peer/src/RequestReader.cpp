#include "programs/peer/src/RequestReader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// Room asked for when no frame length is known yet: a header and a small body.
constexpr size_t kHeadRoom = 512;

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
    const uint32_t body = kivipc::GetU32(Data() + start_);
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
  size_t frameSize = 0;
  const Status status = kivipc::DecodeFrame(Data() + start_, Buffered(), frame, frameSize, error);
  if (status == Status::Error) failed_ = true;
  if (status == Status::Frame) start_ += frameSize;
  return status;
}
