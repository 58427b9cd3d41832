// Framing of the channel's byte stream, shared by the library and kiv-peer.
// Independent of the transport: the Unix socket build and a named pipe carry the
// same frames.
//
// Wire format (all integers little-endian):
//   frame    := u32 bodyLength, body            1 <= bodyLength <= KIV_IPC_MAX_FRAME_SIZE
//   body     := u8 type, fields
//   type 1, request (channel -> peer):
//               i32 id, u32 appLength, app bytes, u32 payloadLength, payload bytes
//   type 2, response (peer -> channel):
//               i32 id, u32 dataLength, data bytes
// The lengths inside a body must add up to bodyLength exactly; anything else (an
// unknown type, a short or overlong body) is a malformed frame.
#ifndef TAMO_KIVIPC_FRAME_H
#define TAMO_KIVIPC_FRAME_H

#include "kivIPC.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kivipc {

enum class FrameType : uint8_t { Request = 1, Response = 2 };

constexpr size_t kFrameHeaderSize = 4;
constexpr uint32_t kMaxFrameSize = KIV_IPC_MAX_FRAME_SIZE;

// One decoded frame. For a response, `app` stays empty and `bytes` is the data.
struct Frame {
  FrameType type = FrameType::Response;
  int32_t id = 0;
  std::string app;
  std::string bytes;
};

// One decoded frame whose fields point into the reader's buffer, valid until
// the reader is used again: a receiver that copies the bytes once anyway
// saves the copy into a Frame.
struct FrameView {
  FrameType type = FrameType::Response;
  int32_t id = 0;
  const char* app = nullptr;
  size_t appLength = 0;
  const char* bytes = nullptr;
  size_t size = 0;
};

// Appends one request frame to out. False, with out unchanged, when the body
// would exceed kMaxFrameSize. May throw std::bad_alloc.
bool AppendRequestFrame(std::string& out, int32_t id, const char* app, size_t appLength,
                        const void* payload, size_t payloadLength);

// Appends what comes before the payload in a request frame: the frame then
// ends with payloadLength bytes of payload. False as above.
bool AppendRequestHead(std::string& out, int32_t id, const char* app, size_t appLength,
                       size_t payloadLength);

// Appends one response frame to out; false as above.
bool AppendResponseFrame(std::string& out, int32_t id, const void* data, size_t dataLength);

// Offset of the id inside an encoded frame, for patching it in place.
constexpr size_t kFrameIdOffset = kFrameHeaderSize + 1;
void PatchFrameId(std::string& frame, size_t frameStart, int32_t id);

// Reads a little-endian u32.
inline uint32_t GetU32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

// Decodes the frame at the start of `available` bytes at `data`, with its
// fields pointing there: Frame, and its size on the wire in `frameSize`;
// NeedMore while it is incomplete (its announced length is checked first);
// Error, with `error` saying what is wrong, when the stream is out of step.
// Every reader of the stream decodes with it.
enum class FrameStatus { Frame, NeedMore, Error };
FrameStatus DecodeFrame(const char* data, size_t available, FrameView& frame, size_t& frameSize,
                        std::string& error);

// Splits a received byte stream into frames. Bytes are buffered only up to the
// end of the frame in hand, and a frame's announced length is checked before its
// body is awaited, so a peer cannot make the reader hold more than one frame of
// at most kMaxFrameSize bytes plus one read.
class FrameReader {
 public:
  using Status = FrameStatus;

  // Room a frame in hand gets ahead of its bytes that have arrived.
  static constexpr size_t kReserveAhead = 1 << 20;

  // Adds received bytes; once a frame's length is known, room for it is made
  // ahead of them (bounded by what has arrived). May throw std::bad_alloc.
  void Append(const char* data, size_t size);

  // Takes the next complete frame. On Error, error says what was wrong and the
  // reader must not be used again (the stream is out of step).
  Status Next(Frame& frame, std::string& error);
  // The same, with the fields left in the reader's buffer.
  Status NextView(FrameView& frame, std::string& error);

  // Bytes received but not yet returned as frames.
  size_t Buffered() const { return buffer_.size() - start_; }
  // Bytes the reader holds room for.
  size_t Reserved() const { return buffer_.capacity(); }

 private:
  std::string buffer_;
  size_t start_ = 0;
  bool failed_ = false;
};

}  // namespace kivipc

#endif
