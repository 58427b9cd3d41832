// HeldResponse: the bytes of a request object's last response. They stay
// where the channel delivered them: the received packet itself is kept, and
// given back once the next response replaces it or the holder goes, and no
// reader holds it any more. Bytes that come without their packet are copied.
//
// A reader takes a View for the length of its read. The bytes it sees stay
// valid until the View ends, whatever runs meanwhile: a nested message loop
// that brings the object a new response, the object's Abort or its end.
#pragma once

#include "kivIPC.h"
#include "module/ByteBuffer.h"

#include <cstddef>
#include <cstdint>

class HeldResponse {
  struct Contents;

 public:
  // A reader's hold on the bytes held when it was taken.
  class View {
   public:
    View(View&& other) noexcept : contents(other.contents) { other.contents = nullptr; }
    View(const View&) = delete;
    View& operator=(const View&) = delete;
    View& operator=(View&&) = delete;
    ~View();

    // The bytes (null and 0 when nothing was held), followed by a zero byte.
    const char* Data() const;
    size_t Length() const;

   private:
    friend class HeldResponse;
    explicit View(Contents* held) noexcept;
    Contents* contents;
  };

  HeldResponse() = default;
  HeldResponse(const HeldResponse&) = delete;
  HeldResponse& operator=(const HeldResponse&) = delete;
  ~HeldResponse();

  // Whether `length` bytes at `data` can be held: data, and 1 to
  // ByteBuffer::MaxBytes() bytes.
  static bool Fits(const char* data, int length);
  // Holds the packet (which its caller owns: it is given back from here on)
  // in place of the last response; the packet must fit. Without memory for
  // the holding the packet is given back at once and the response is empty.
  void Adopt(SharePacket* packet) noexcept;
  // Copies the bytes in place of the last response; empty when they do not
  // fit or cannot be stored.
  void Copy(const char* data, int length) noexcept;

  // A hold on the bytes held now; allocates nothing.
  View Read() const noexcept;
  size_t Length() const;

 private:
  // The holder's contents to fill anew: its own when no reader shares them
  // (the copy's block is reused), else fresh ones; null without memory.
  Contents* Refill() noexcept;

  Contents* contents = nullptr;  // one reference is the holder's
};
