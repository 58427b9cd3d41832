/*
 * Turns a stream of response frames into packets, copying large ones as little as possible. The
 * caller asks NextBuffer where to read, reads at most that much, and reports the count to
 * Received, which adds finished packets to the caller's vector. Reads go to a chunk, from which
 * SplitChunk cuts small frames; a response too large for it is read straight into its packet
 * block, and any other large frame is skipped, keeping just what is needed to name its fault. A
 * false return ends the stream: nothing here finds the next frame after it.
 */
#include "standins/kivIPC/src/PacketReader.h"

#include "standins/kivIPC/src/Frame.h"
#include "standins/kivIPC/src/PacketBlocks.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace kivipc {
namespace {

// Bytes of a response before its data: the header, the type, the id and the
// data's length.
constexpr size_t kResponseHead = kFrameHeaderSize + 1 + 4 + 4;

std::string Malformed(uint32_t body) {
  return "malformed frame: its fields do not fill its length of " + std::to_string(body) +
         " bytes";
}

// The fault of a whole frame that is not a well-formed response. A request
// whose fields fill its body is a fault of its own.
std::string WholeFrameFault(uint8_t type, uint32_t body, bool requestFilled) {
  if (type == static_cast<uint8_t>(FrameType::Request)) {
    return requestFilled ? "a request where a response was expected" : Malformed(body);
  }
  if (type == static_cast<uint8_t>(FrameType::Response)) return Malformed(body);
  return "frame of unknown type " + std::to_string(type);
}

// Where a request's payload length sits in its body, or 0 when its app name
// leaves no room for it.
size_t PayloadLengthAt(uint32_t body, uint32_t appLength) {
  // 13 is the type, the id and the two lengths. With a body of 20 and an app name of 3 bytes, the
  // payload length sits at 9 + 3 = 12 and must say 4. A real position is at least 9, so 0 is free
  // to mean none.
  return body >= 13 && appLength <= body - 13 ? 9 + static_cast<size_t>(appLength) : 0;
}

bool RequestFilled(uint32_t body, uint32_t appLength, uint32_t payloadLength) {
  return PayloadLengthAt(body, appLength) != 0 && payloadLength == body - 13 - appLength;
}

}  // namespace

// A block half filled, or finished but not handed over, still belongs to the reader.
PacketReader::~PacketReader() { ReleasePacketBlock(block_); }

void PacketReader::NextBuffer(char*& at, size_t& room) {
  if (!chunk_) chunk_.reset(new char[kChunkSize]);
  switch (mode_) {
    case Mode::Chunk:
      if (begin_ > 0) {
        // What is left is less than one frame: it goes to the front.
        std::memmove(chunk_.get(), chunk_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
      }
      at = chunk_.get() + end_;
      room = kChunkSize - end_;
      return;
    case Mode::Block: {
      // Capped at the frame's own length, as a kept block may be larger: a read must not take
      // bytes of the next frame.
      size_t dataRoom = std::min(PacketDataRoom(block_), dataLength_);
      if (dataFilled_ == dataRoom) {
        const size_t arrived = kResponseHead + dataFilled_;
        // A fresh block whose 1,048,576 bytes are full grows to 2 * (13 + 1,048,576) = 2,097,178,
        // or to dataLength_ if that is less. Memory thus follows what has arrived, not what was
        // announced.
        dataRoom = std::min(dataLength_, std::max(FrameReader::kReserveAhead, 2 * arrived));
        SharePacket* grown = GrowPacketBlock(block_, dataRoom);
        if (grown == nullptr) throw std::bad_alloc();
        block_ = grown;
      }
      at = reinterpret_cast<char*>(block_ + 1) + dataFilled_;
      room = dataRoom - dataFilled_;
      return;
    }
    case Mode::Skip:
      at = chunk_.get();
      room = std::min(kChunkSize, static_cast<size_t>(skipBody_) - skipped_);
      return;
  }
}

bool PacketReader::Received(size_t n, std::vector<SharePacket*>& packets, std::string& reason) {
  switch (mode_) {
    case Mode::Chunk:
      end_ += n;
      return SplitChunk(packets, reason);
    case Mode::Block:
      dataFilled_ += n;
      if (dataFilled_ < dataLength_) return true;
      FinishPacket(block_, blockId_, dataLength_);
      try {
        packets.push_back(block_);
      } catch (...) {
        return Fail(reason, std::string());
      }
      // Cleared only after push_back has succeeded; until then the reader owns the block. The
      // chunk was emptied when the block was started, so Chunk mode begins with nothing left over.
      block_ = nullptr;
      mode_ = Mode::Chunk;
      return true;
    case Mode::Skip:
      Inspect(chunk_.get(), n);
      // A skipped frame ends in a fault whatever it holds; it is read to its end to learn which
      // one.
      return skipped_ < skipBody_ ? true : Fail(reason, SkippedFrameFault());
  }
  return true;
}

bool PacketReader::SplitChunk(std::vector<SharePacket*>& packets, std::string& reason) {
  for (;;) {
    const size_t available = end_ - begin_;
    if (available < kFrameHeaderSize) return true;
    const char* head = chunk_.get() + begin_;
    const uint32_t body = GetU32(head);
    if (body == 0) return Fail(reason, "empty frame");
    if (body > kMaxFrameSize) {
      return Fail(reason, "frame of " + std::to_string(body) + " bytes exceeds the limit of " +
                              std::to_string(kMaxFrameSize) + " bytes");
    }
    const size_t frameSize = kFrameHeaderSize + body;
    if (frameSize > available) {
      // A frame that fits the chunk waits there until it is whole. A larger one waits only for its
      // first 13 bytes, which StartLargeFrame reads.
      if (frameSize <= kChunkSize || available < kResponseHead) return true;
      return StartLargeFrame(body, reason);
    }
    const auto type = static_cast<uint8_t>(head[kFrameHeaderSize]);
    const char* fields = head + kFrameHeaderSize + 1;
    // body < 9 is tested before the data length is read, so the read stays inside the frame. 100
    // bytes of data need a body of 109.
    if (type != static_cast<uint8_t>(FrameType::Response) || body < 9 ||
        GetU32(fields + 4) != body - 9) {
      bool requestFilled = false;
      if (type == static_cast<uint8_t>(FrameType::Request) && body >= 9) {
        const uint32_t appLength = GetU32(fields + 4);
        const size_t at = PayloadLengthAt(body, appLength);
        requestFilled = at != 0 && RequestFilled(body, appLength, GetU32(head + kFrameHeaderSize + at));
      }
      return Fail(reason, WholeFrameFault(type, body, requestFilled));
    }
    const size_t length = body - 9;
    SharePacket* packet = NewPacketBlock(length);
    if (packet == nullptr) return Fail(reason, std::string());
    std::memcpy(packet + 1, head + kResponseHead, length);
    FinishPacket(packet, static_cast<int32_t>(GetU32(fields)), length);
    try {
      packets.push_back(packet);
    } catch (...) {
      // The vector did not take the packet, so nobody else would release it.
      ReleasePacketBlock(packet);
      return Fail(reason, std::string());
    }
    begin_ += frameSize;
  }
}

bool PacketReader::StartLargeFrame(uint32_t body, std::string& reason) {
  const char* head = chunk_.get() + begin_;
  const size_t available = end_ - begin_;
  const auto type = static_cast<uint8_t>(head[kFrameHeaderSize]);
  const char* fields = head + kFrameHeaderSize + 1;
  // head and available were taken before this; only the indexes change, so the bytes stay in place
  // for the copies below.
  begin_ = end_ = 0;  // every byte in the chunk is this frame's
  if (type == static_cast<uint8_t>(FrameType::Response) && GetU32(fields + 4) == body - 9) {
    dataLength_ = body - 9;
    dataFilled_ = available - kResponseHead;
    blockId_ = static_cast<int32_t>(GetU32(fields));
    // A kept block is taken whole; a fresh one grows with what arrives.
    block_ = KeptPacketBlock(dataLength_);
    if (block_ == nullptr) {
      // Both bounds are above dataFilled_, as the frame is incomplete, so the copy below fits.
      block_ = NewPacketBlock(
          std::min(dataLength_, std::max(FrameReader::kReserveAhead, 2 * available)));
    }
    if (block_ == nullptr) return Fail(reason, std::string());
    std::memcpy(block_ + 1, head + kResponseHead, dataFilled_);
    mode_ = Mode::Block;
    return true;
  }
  skipBody_ = body;
  skipType_ = type;
  skipped_ = 0;
  // Means something only for a request; for other types payloadLengthAt_ is 0 and the value goes
  // unused.
  appLength_ = GetU32(fields + 4);
  payloadLength_ = 0;
  payloadLengthAt_ = type == static_cast<uint8_t>(FrameType::Request) ? PayloadLengthAt(body, appLength_) : 0;
  // Starts at the type byte, so skipped_ counts from the start of the body, as payloadLengthAt_
  // does.
  Inspect(head + kFrameHeaderSize, available - kFrameHeaderSize);
  mode_ = Mode::Skip;
  return true;
}

void PacketReader::Inspect(const char* bytes, size_t n) {
  // The bytes of payloadLength that fall in [skipped_, skipped_ + n).
  if (payloadLengthAt_ != 0) {
    for (size_t i = 0; i < 4; ++i) {
      const size_t at = payloadLengthAt_ + i;
      // The length may be split between reads: with payloadLengthAt_ 5009, skipped_ 5000 and n 12,
      // this call takes bytes 5009 to 5011 and the next one 5012.
      if (at >= skipped_ && at < skipped_ + n) {
        const auto byte = static_cast<unsigned char>(bytes[at - skipped_]);
        payloadLength_ |= static_cast<uint32_t>(byte) << (8 * i);
      }
    }
  }
  skipped_ += n;
}

// Meaningful only once the whole body has passed through Inspect; before that payloadLength_ may
// lack bytes.
std::string PacketReader::SkippedFrameFault() const {
  const bool requestFilled =
      payloadLengthAt_ != 0 && RequestFilled(skipBody_, appLength_, payloadLength_);
  return WholeFrameFault(skipType_, skipBody_, requestFilled);
}

// An empty text stands for lack of memory. The constant false lets callers report and return in
// one statement.
bool PacketReader::Fail(std::string& reason, const std::string& text) {
  reason = text.empty() ? "out of memory" : "bad frame from the peer: " + text;
  return false;
}

std::string PacketReader::EndOfStream() const {
  return Buffered() > 0 ? "the peer left in the middle of a frame" : std::string();
}

size_t PacketReader::Buffered() const {
  switch (mode_) {
    case Mode::Chunk:
      return end_ - begin_;
    case Mode::Block:
      return kResponseHead + dataFilled_;
    case Mode::Skip:
      // skipped_ already includes the type byte, so only the length header is added.
      return kFrameHeaderSize + skipped_;
  }
  return 0;
}

size_t PacketReader::Reserved() const {
  // Counts the packet block under way, not the chunk.
  return mode_ == Mode::Block ? PacketDataRoom(block_) : 0;
}

}  // namespace kivipc
