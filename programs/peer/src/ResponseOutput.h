// The response frames of one channel that are still to be written. A small
// answer is copied after its frame header; a large one is written from the
// handler's own string, held until its last byte is out, so that its bytes
// are never copied on their way to the transport.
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
  // Answers up to this size are copied after their header.
  static constexpr size_t kCopyLimit = 16 * 1024;

  struct Piece {
    const char* data;
    size_t size;
  };

  // Appends the response frame of data under id. False, with nothing added,
  // when it is larger than a frame may be. May throw std::bad_alloc.
  bool Add(int32_t id, HeldString data);

  bool Empty() const { return pieces_.empty(); }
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
    const char* Data() const { return held.Held() ? held.Data() : bytes.data(); }
    size_t Size() const { return held.Held() ? held.Size() : bytes.size(); }
  };
  // The chunk that copied bytes go to: the last one, unless it is held or may
  // be being written.
  std::string& CopyTarget();

  std::deque<Chunk> pieces_;
  size_t offset_ = 0;  // bytes of the first chunk already written
};

#endif
