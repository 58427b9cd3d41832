// Turns the channel's received byte stream (Frame.h) into packets, with the
// reads going where the bytes are to end up. Small frames are read in chunks
// and each packet is copied once from the chunk into its block. A response too
// large for the chunk gets its packet block once its head has arrived, and the
// rest of its data is read straight into that block. The block grows with what
// has arrived (at least FrameReader::kReserveAhead ahead, or twice what came,
// never beyond the frame), so a bare header cannot claim a maximal frame; a
// kept block that fits (PacketBlocks.h) is taken whole, as it costs nothing new.
//
// The same faults as FrameReader end the stream, with its texts, at the same
// point: the announced length is checked once the header is in, the rest of
// a frame once all of it is in.
#ifndef TAMO_KIVIPC_PACKETREADER_H
#define TAMO_KIVIPC_PACKETREADER_H

#include "kivIPC.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kivipc {

class PacketReader {
 public:
  static constexpr size_t kChunkSize = 64 * 1024;

  PacketReader() = default;
  ~PacketReader();
  PacketReader(const PacketReader&) = delete;
  PacketReader& operator=(const PacketReader&) = delete;

  // Where the next read puts its bytes, and how many it may put there (at
  // least 1). The place stays valid until Received. May throw std::bad_alloc.
  void NextBuffer(char*& at, size_t& room);
  // `n` bytes were read into that place. Complete packets are appended to
  // `packets`, which then own them. False once the stream is bad, with the
  // reason to report ("bad frame from the peer: ..." or "out of memory"); the
  // packets before the bad frame are appended all the same, and the reader
  // must not be used again.
  bool Received(size_t n, std::vector<SharePacket*>& packets, std::string& reason);
  // The reason to give when the stream ends here ("" when it ended cleanly).
  std::string EndOfStream() const;
  // Bytes received of the frame in hand.
  size_t Buffered() const;
  // Bytes of data room held for the frame in hand beyond the chunk.
  size_t Reserved() const;

 private:
  enum class Mode { Chunk, Block, Skip };

  // Splits the chunk's bytes into packets, up to a frame too large for it.
  bool SplitChunk(std::vector<SharePacket*>& packets, std::string& reason);
  // Starts a frame too large for the chunk, whose header and response head
  // are at the start of the chunk's bytes; takes all of those bytes.
  bool StartLargeFrame(uint32_t body, std::string& reason);
  // The bytes of a frame that is skipped pass here, at body offset skipped_.
  void Inspect(const char* bytes, size_t n);
  std::string SkippedFrameFault() const;
  bool Fail(std::string& reason, const std::string& text);

  Mode mode_ = Mode::Chunk;
  std::unique_ptr<char[]> chunk_;
  size_t begin_ = 0;  // the chunk's unread bytes are [begin_, end_)
  size_t end_ = 0;

  // A large response read straight into its block.
  SharePacket* block_ = nullptr;
  int32_t blockId_ = 0;
  size_t dataLength_ = 0;
  size_t dataFilled_ = 0;

  // A large frame that is not a well-formed response: read through the chunk
  // and dropped, with just enough of it kept to name its fault at its end.
  uint32_t skipBody_ = 0;
  size_t skipped_ = 0;     // bytes of its body received
  uint8_t skipType_ = 0;
  uint32_t appLength_ = 0;  // a request's fields
  uint32_t payloadLength_ = 0;
  size_t payloadLengthAt_ = 0;  // body offset of payloadLength
};

}  // namespace kivipc

#endif
