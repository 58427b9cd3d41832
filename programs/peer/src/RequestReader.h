// kiv-peer's side of the channel's framing (the wire format is in
// standins/kivIPC/src/Frame.h): the transport reads straight into the reader's
// memory, so that a large frame arrives in the buffer it is handled from, and
// its frames are handled in place.
//
// Frames that fit a fixed base buffer of kBaseSize bytes are read there. A frame
// that does not fit moves, with what has come of it, into a large buffer, which
// is kept for the next large frame up to kKeepLimit bytes and let go by
// ReleaseLarge once the reader is back in its base buffer. The large buffer
// grows with what has arrived, once it is full: to twice that (at least
// kGrowthStep), or to the frame's end when one more doubling would reach it.
// A large frame is then moved a few times at most, while a bare header cannot
// make the reader claim a maximal frame.
#ifndef TAMO_PEER_REQUESTREADER_H
#define TAMO_PEER_REQUESTREADER_H

#include "standins/kivIPC/src/Frame.h"

#include <cstddef>
#include <memory>
#include <string>

class RequestReader {
 public:
  using Status = kivipc::FrameStatus;

  static constexpr size_t kBaseSize = 64 * 1024;
  static constexpr size_t kGrowthStep = 1 << 20;
  static constexpr size_t kKeepLimit = 32 << 20;

  RequestReader();

  // Where the next read puts its bytes and how many it may put there (never 0).
  // Call once Next has given NeedMore; the place stays valid until Received.
  // May throw std::bad_alloc.
  char* Space(size_t& room);
  // n bytes were read into the place Space gave.
  void Received(size_t n);

  // Takes the next complete frame, valid until the reader is used again. On
  // Error, error says what was wrong (in the channel's own words) and the reader
  // must not be used again.
  Status Next(kivipc::FrameView& frame, std::string& error);

  // Bytes received but not yet returned as frames.
  size_t Buffered() const { return end_ - start_; }
  // Bytes of the large buffer, in use or kept.
  size_t LargeSize() const { return largeSize_; }
  // Lets the large buffer go unless the start of a frame waits in it (then false).
  // The last frame taken is no longer valid after.
  bool ReleaseLarge();

 private:
  char* Data() { return inLarge_ ? large_.get() : base_.get(); }
  size_t Capacity() const { return inLarge_ ? largeSize_ : kBaseSize; }
  // Makes room for at least one more byte of the frame that starts at start_
  // and ends `need` bytes past it, in the buffer that suits its size.
  void MakeRoom(size_t need);
  // Back to the base buffer; a large buffer over kKeepLimit goes.
  void LeaveLarge();
  // Moves the bytes not yet returned to the start of data.
  void MoveTo(char* data);

  std::unique_ptr<char[]> base_;
  std::unique_ptr<char[]> large_;
  size_t largeSize_ = 0;
  bool inLarge_ = false;
  size_t start_ = 0;  // first byte not yet returned in a frame
  size_t end_ = 0;    // end of the bytes received
  bool failed_ = false;
};

#endif
