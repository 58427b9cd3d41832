// The response frames of one channel that are still to be written. An answer
// held as a copy is copied after its frame header; one held as the handler's
// own Lua string is written from that string, held until its last byte is
// out, so that a large answer is never copied on its way to the transport.
//
// The bytes of a piece that Pending has given out stay where they are until
// Wrote takes them, whatever is added meanwhile (an overlapped write may still
// be reading them).
#ifndef TAMO_PEER_RESPONSEOUTPUT_H
#define TAMO_PEER_RESPONSEOUTPUT_H

#include "programs/peer/src/HeldString.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

class ResponseOutput {
 public:
  struct Piece {
    const char* data;
    size_t size;
  };

  // Appends the response frame of data under id. False, with nothing added,
  // when it is larger than a frame may be. May throw std::bad_alloc.
  bool Add(int32_t id, HeldString data);

  bool Empty() const { return pieces_.empty(); }
  // Bytes still to be written.
  size_t Bytes() const { return bytes_; }
  // Bytes of the response frame of `size` bytes of data.
  static size_t FrameBytes(size_t size);
  // Fills pieces with up to max of the next pieces to write, in order; returns
  // how many it filled.
  size_t Pending(Piece* pieces, size_t max) const;
  // The first n bytes of the pending pieces were written.
  void Wrote(size_t n);

 private:
  // Frame headers and copied answers, or a held answer.
  struct Chunk {
    std::string bytes;
    HeldString held;
    const char* Data() const { return held.Referenced() ? held.Data() : bytes.data(); }
    size_t Size() const { return held.Referenced() ? held.Size() : bytes.size(); }
  };
  // The chunk that copied bytes go to: the last one, unless it is held or may
  // be being written.
  std::string& CopyTarget();

  std::deque<Chunk> pieces_;
  size_t offset_ = 0;  // bytes of the first chunk already written
  size_t bytes_ = 0;   // bytes of pieces_ not yet written
};

#endif
