// The channel's PacketReader against the reference: FrameReader with the
// channel's rule that only responses become packets. Both read the same byte
// stream, each cut into reads its own way; they must give the same packets
// (id, length, bytes, the zero byte after them) and end the same way (the same
// reason for a bad stream, or the same reason to give when it ends there).
// The reader's room for the frame in hand must stay within
// max(FrameReader::kReserveAhead, 2 x the bytes of it that have arrived).
#ifndef TAMO_TESTS_PACKET_FUZZ_PACKETREADERORACLE_H
#define TAMO_TESTS_PACKET_FUZZ_PACKETREADERORACLE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace packet_oracle {

// How a stream is cut into reads: 0, one read of all (what a read may take);
// n, reads of 1 to n bytes from a generator seeded with `seed`.
struct Cuts {
  size_t most = 0;
  uint32_t seed = 0;
};

// True when the two readers agree on `stream`; else *detail says how not.
bool SameAsFrameReader(const char* stream, size_t size, Cuts referenceCuts, Cuts readerCuts,
                       std::string* detail);

}  // namespace packet_oracle

#endif
