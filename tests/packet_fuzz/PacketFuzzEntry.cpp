// The channel's PacketReader over an arbitrary byte stream, against FrameReader
// (PacketReaderOracle.h). The first byte picks how the stream is cut: its low
// four bits for FrameReader's reads, its high four for the PacketReader's
// (0: as much as a read may take; n: reads of 1 to 2^n bytes); the rest is
// the stream.
#include "tests/fuzz_support/FuzzEntry.h"
#include "tests/packet_fuzz/PacketReaderOracle.h"

bool FuzzOne(const uint8_t* data, size_t size, std::string* detail) {
  if (size == 0) return true;
  const auto cuts = [&](unsigned bits) {
    return packet_oracle::Cuts{bits == 0 ? 0 : size_t{1} << bits, data[0]};
  };
  return packet_oracle::SameAsFrameReader(reinterpret_cast<const char*>(data + 1), size - 1,
                                          cuts(data[0] & 0x0Fu), cuts(data[0] >> 4), detail);
}
