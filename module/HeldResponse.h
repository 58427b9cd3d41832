// HeldResponse: the bytes of a request object's last response. They stay
// where the channel delivered them: the received packet itself is kept, and
// given back when the next response replaces it or the holder goes. Bytes
// that come without their packet are copied.
#pragma once

#include "kivIPC.h"
#include "module/ByteBuffer.h"

#include <cstddef>

class HeldResponse {
 public:
  HeldResponse() = default;
  HeldResponse(const HeldResponse&) = delete;
  HeldResponse& operator=(const HeldResponse&) = delete;
  ~HeldResponse();

  // Whether `length` bytes at `data` can be held: data, and 1 to
  // ByteBuffer::MaxBytes() bytes.
  static bool Fits(const char* data, int length);
  // Holds the packet (which its caller owns: it is given back from here on)
  // in place of the last response; the packet must fit.
  void Adopt(SharePacket* packet);
  // Copies the bytes in place of the last response; empty when they do not
  // fit or cannot be stored.
  void Copy(const char* data, int length);

  // The bytes held (null and 0 before the first response, or when empty),
  // followed by a zero byte.
  const char* Data() const;
  size_t Length() const;

 private:
  void GiveBackPacket();

  SharePacket* packet = nullptr;
  ByteBuffer copy;
};
