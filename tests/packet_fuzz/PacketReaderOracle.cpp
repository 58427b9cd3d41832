/*
 * Runs one byte stream through both readers, each with its own sequence of read sizes, and
 * compares the two outcomes. An outcome holds the packets in order, whether the stream was bad,
 * and the reason text. A run stops at the first bad frame but keeps the packets completed before
 * it. The PacketReader run also checks packet layout and buffer room on its own account, and what
 * it finds there is reported ahead of a difference between the readers.
 */
#include "tests/packet_fuzz/PacketReaderOracle.h"

#include "standins/kivIPC/src/Frame.h"
#include "standins/kivIPC/src/PacketBlocks.h"
#include "standins/kivIPC/src/PacketReader.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace packet_oracle {
namespace {

struct Packet {
  int32_t id = 0;
  std::string bytes;
};

struct Outcome {
  std::vector<Packet> packets;
  std::string reason;  // of a bad stream, or of its end
  bool bad = false;
  std::string fault;   // what broke the oracle's own checks
};

class Reads {
 public:
  // The xor keeps a seed of 0 usable: the shifts in Next never leave a zero state, which would
  // make every read 1 byte.
  explicit Reads(Cuts cuts) : cuts_(cuts), state_(0x9E3779B9u ^ cuts.seed) {}
  size_t Next(size_t left) {
    if (cuts_.most == 0) return left;
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    // At least 1, so the callers' loops advance while bytes are left. With most = 8, a remainder
    // of 7 asks for 8 bytes, and left = 5 cuts that to 5.
    return std::min(left, 1 + state_ % cuts_.most);
  }

 private:
  Cuts cuts_;
  uint32_t state_;
};

Outcome ReadWithFrameReader(const char* stream, size_t size, Cuts cuts) {
  Outcome outcome;
  kivipc::FrameReader reader;
  Reads reads(cuts);
  std::string error;
  size_t at = 0;
  for (;;) {
    kivipc::FrameView frame;
    const kivipc::FrameReader::Status status = reader.NextView(frame, error);
    if (status == kivipc::FrameReader::Status::Frame) {
      // FrameReader yields requests too, so the responses-only rule is applied here. The reasons
      // are compared as text, so this wording must match the PacketReader's.
      if (frame.type != kivipc::FrameType::Response) {
        outcome.bad = true;
        outcome.reason = "bad frame from the peer: a request where a response was expected";
        return outcome;
      }
      outcome.packets.push_back(Packet{frame.id, std::string(frame.bytes, frame.size)});
      continue;
    }
    if (status == kivipc::FrameReader::Status::Error) {
      outcome.bad = true;
      outcome.reason = "bad frame from the peer: " + error;
      return outcome;
    }
    // Tested only once NextView has no more to give, so frames completed by the last bytes are
    // still taken.
    if (at == size) break;
    const size_t n = reads.Next(size - at);
    reader.Append(stream + at, n);
    at += n;
  }
  outcome.reason = reader.Buffered() > 0 ? "the peer left in the middle of a frame" : "";
  return outcome;
}

// Checks a packet as the host sees it, and takes it.
void Take(SharePacket* packet, Outcome& outcome) {
  const auto* data = reinterpret_cast<const char*>(packet + 1);
  if (packet->data != data || packet->length < 0 || data[packet->length] != '\0') {
    outcome.fault = "a packet's data is not in its block, or not followed by a zero byte";
  }
  outcome.packets.push_back(
      Packet{packet->requestId, std::string(packet->data, static_cast<size_t>(packet->length))});
  // The block goes back only after its id and bytes have been copied.
  kivipc::ReleasePacketBlock(packet);
}

Outcome ReadWithPacketReader(const char* stream, size_t size, Cuts cuts) {
  Outcome outcome;
  kivipc::PacketReader reader;
  Reads reads(cuts);
  std::vector<SharePacket*> packets;
  size_t at = 0;
  while (at < size) {
    char* buffer = nullptr;
    size_t room = 0;
    reader.NextBuffer(buffer, room);
    // With no room, n would be 0 and the loop would never advance.
    if (room == 0) {
      outcome.fault = "the reader offered no room";
      return outcome;
    }
    const size_t n = reads.Next(std::min(room, size - at));
    std::memcpy(buffer, stream + at, n);
    at += n;
    const bool ok = reader.Received(n, packets, outcome.reason);
    // Taken before ok is looked at: packets completed ahead of a bad frame count, as in the
    // reference.
    for (SharePacket* packet : packets) Take(packet, outcome);
    packets.clear();
    if (!ok) {
      outcome.bad = true;
      return outcome;
    }
    if (reader.Reserved() > std::max(kivipc::FrameReader::kReserveAhead, 2 * reader.Buffered())) {
      outcome.fault = "the reader holds room for " + std::to_string(reader.Reserved()) +
                      " bytes with " + std::to_string(reader.Buffered()) + " arrived";
    }
  }
  outcome.reason = reader.EndOfStream();
  return outcome;
}

}  // namespace

bool SameAsFrameReader(const char* stream, size_t size, Cuts referenceCuts, Cuts readerCuts,
                       std::string* detail) {
  const Outcome expected = ReadWithFrameReader(stream, size, referenceCuts);
  const Outcome got = ReadWithPacketReader(stream, size, readerCuts);
  std::string what;
  if (!got.fault.empty()) {
    what = got.fault;
  } else if (got.packets.size() != expected.packets.size()) {
    what = std::to_string(got.packets.size()) + " packets where FrameReader gives " +
           std::to_string(expected.packets.size());
  } else if (got.bad != expected.bad || got.reason != expected.reason) {
    what = "the end is '" + got.reason + "' where FrameReader gives '" + expected.reason + "'";
  } else {
    // The counts are equal by now, so one index serves both lists; the first difference ends the
    // loop.
    for (size_t i = 0; i < got.packets.size() && what.empty(); ++i) {
      if (got.packets[i].id != expected.packets[i].id ||
          got.packets[i].bytes != expected.packets[i].bytes) {
        what = "packet " + std::to_string(i) + " differs";
      }
    }
  }
  if (what.empty()) return true;
  if (detail != nullptr) *detail = what;
  return false;
}

}  // namespace packet_oracle
