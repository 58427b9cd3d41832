// The channel's PacketReader: against FrameReader over random streams cut at
// random read boundaries, the faults it names, and where it reads large frames.
#include "standins/kivIPC/src/Frame.h"
#include "standins/kivIPC/src/PacketBlocks.h"
#include "standins/kivIPC/src/PacketReader.h"
#include "tests/packet_fuzz/PacketReaderOracle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using kivipc::PacketReader;

// Writes the value least significant byte first, whatever the host's byte order: 300 (0x12C)
// becomes 2C 01 00 00.
std::string U32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

// Adds 13 bytes to the data: a four-byte length, the type byte 2, the id and the data's length.
std::string Response(int32_t id, const std::string& data) {
  std::string out;
  EXPECT_TRUE(kivipc::AppendResponseFrame(out, id, data.data(), data.size()));
  return out;
}

// A frame of `body` bytes whose body starts with `start`, filled with 'z'.
std::string Body(uint32_t body, const std::string& start) {
  // The length counts the body without the header itself. resize pads or cuts to that length:
  // Body(12, "\x07") gets eleven 'z', while a start of five bytes in Body(5, ...) gets none.
  std::string out = U32(body) + start;
  out.resize(kivipc::kFrameHeaderSize + body, 'z');
  return out;
}

std::string RandomBytes(std::mt19937& random, size_t size) {
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

// A stream of responses of many sizes (around the chunk's size, and larger
// than it), and at its end perhaps a fault, or a frame cut short.
std::string RandomStream(std::mt19937& random, bool large) {
  const size_t chunk = PacketReader::kChunkSize;
  // A response takes 13 bytes besides its data, so chunk - 13 makes a frame of exactly one chunk
  // and chunk - 12 one that is a byte longer.
  const size_t sizes[] = {0, 1, 17, 300, 4000, chunk - 13, chunk - 12, chunk, 3 * chunk + 5,
                          (1u << 20) + 3, (5u << 19) + 1};
  std::string stream;
  const int frames = static_cast<int>(random() % 12);
  int largeFrames = 0;
  for (int i = 0; i < frames; ++i) {
    // Small rounds draw only from the first six sizes, none of whose frames is longer than a
    // chunk.
    size_t size = sizes[random() % (large ? 11 : 6)];
    // From the third draw above the chunk's size on, the response gets 40 bytes instead, which
    // limits a stream to two of the large ones.
    if (size > chunk && ++largeFrames > 2) size = 40;
    stream += Response(static_cast<int32_t>(random()), RandomBytes(random, size));
  }
  const uint32_t big = 3 * static_cast<uint32_t>(chunk);
  std::string app(100, 'a');
  // A response has 9 bytes of fields, so a data length of big cannot fit in a body of big. A
  // request with this app has 1 + 4 + 4 + 100 + 4 = 113, so big - 113 fills the body exactly and
  // big - 112 claims one byte too many.
  const std::string ends[] = {
      "",
      U32(0),
      U32(kivipc::kMaxFrameSize + 1),
      Body(12, "\x07"),
      Body(big, "\x07"),
      Body(12, std::string("\x02", 1) + U32(1) + U32(2)),
      Body(big, std::string("\x02", 1) + U32(1) + U32(big)),
      Body(5, std::string("\x02", 1) + U32(1)),
      Body(13 + 100 + 4, std::string("\x01", 1) + U32(1) + U32(100) + app + U32(4)),
      Body(big, std::string("\x01", 1) + U32(1) + U32(100) + app + U32(big - 113)),
      Body(big, std::string("\x01", 1) + U32(1) + U32(100) + app + U32(big - 112)),
      Body(big, std::string("\x01", 1) + U32(1) + U32(big)),
      U32(big) + "\x02",
  };
  stream += ends[random() % (sizeof ends / sizeof ends[0])];
  // The cut is shorter than the stream and may fall anywhere, so it can also take away the fault
  // added above.
  if (random() % 4 == 0 && !stream.empty()) stream.resize(random() % stream.size());
  return stream;
}

TEST(PacketReaderTest, GivesWhatFrameReaderGivesOverRandomStreamsInRandomReads) {
  // The seed is fixed, so a failing round can be run again.
  std::mt19937 random(20261224);
  const size_t cuts[] = {0, 1, 5, 13, 700, 4096, 70000, 1u << 20};
  for (int round = 0; round < 400; ++round) {
    const bool large = round % 4 == 0;
    const std::string stream = RandomStream(random, large);
    // Byte by byte only through the smaller streams, to keep the test quick.
    const size_t least = stream.size() > (256u << 10) ? 4 : 0;
    // Reference and reader draw their cuts separately, so equal results cannot hang on equal read
    // boundaries. With least at 4 the choice is between 700 and 1 MiB; with 0 all eight values are
    // open.
    const packet_oracle::Cuts reference{cuts[least + random() % (8 - least)], static_cast<uint32_t>(random())};
    const packet_oracle::Cuts reader{cuts[least + random() % (8 - least)], static_cast<uint32_t>(random())};
    std::string detail;
    ASSERT_TRUE(packet_oracle::SameAsFrameReader(stream.data(), stream.size(), reference, reader,
                                                 &detail))
        << "round " << round << ": " << detail;
  }
}

// Reads a whole stream in reads as large as the reader allows.
std::string EndOf(const std::string& stream, std::vector<SharePacket*>& packets) {
  PacketReader reader;
  size_t at = 0;
  std::string reason;
  while (at < stream.size()) {
    char* buffer = nullptr;
    size_t room = 0;
    // The reader says before each read where the bytes go and how many fit; Received must then be
    // told how many arrived.
    reader.NextBuffer(buffer, room);
    const size_t n = std::min(room, stream.size() - at);
    std::memcpy(buffer, stream.data() + at, n);
    at += n;
    // Packets finished before the fault stay in the vector, and the caller releases them.
    if (!reader.Received(n, packets, reason)) return reason;
  }
  // The prefix tells an end of stream from a fault reported by Received. A clean end is the bare
  // prefix, since EndOfStream then gives an empty string.
  return "end: " + reader.EndOfStream();
}

TEST(PacketReaderTest, NamesEachFaultOfTheStream) {
  const uint32_t big = 3 * PacketReader::kChunkSize;
  const std::string app(100, 'a');
  // These are the first 109 bytes of a request body; the payload length that a case appends brings
  // the fields to 113.
  const std::string request = std::string("\x01", 1) + U32(1) + U32(100) + app;
  struct Case {
    const char* name;
    std::string stream;
    std::string end;
  } const cases[] = {
      {"clean end", Response(1, "a"), "end: "},
      {"cut in the header", Response(1, "a") + U32(20).substr(0, 2),
       "end: the peer left in the middle of a frame"},
      {"cut in a large response", Body(big, std::string("\x02", 1) + U32(1) + U32(big - 9)).substr(0, 70000),
       "end: the peer left in the middle of a frame"},
      {"empty frame", U32(0), "bad frame from the peer: empty frame"},
      {"too long", U32(kivipc::kMaxFrameSize + 1),
       "bad frame from the peer: frame of 67174401 bytes exceeds the limit of 67174400 bytes"},
      {"unknown type", Body(12, "\x07"), "bad frame from the peer: frame of unknown type 7"},
      {"large, of unknown type", Body(big, "\xff"),
       "bad frame from the peer: frame of unknown type 255"},
      {"response too short", Body(5, std::string("\x02", 1) + U32(1)),
       "bad frame from the peer: malformed frame: its fields do not fill its length of 5 bytes"},
      {"large response, wrong length", Body(big, std::string("\x02", 1) + U32(1) + U32(big)),
       "bad frame from the peer: malformed frame: its fields do not fill its length of 196608 bytes"},
      {"request", Body(117, request + U32(4)),
       "bad frame from the peer: a request where a response was expected"},
      {"large request", Body(big, request + U32(big - 113)),
       "bad frame from the peer: a request where a response was expected"},
      {"large request, wrong payload length", Body(big, request + U32(big - 112)),
       "bad frame from the peer: malformed frame: its fields do not fill its length of 196608 bytes"},
      {"large request, app too long", Body(big, std::string("\x01", 1) + U32(1) + U32(big)),
       "bad frame from the peer: malformed frame: its fields do not fill its length of 196608 bytes"},
  };
  for (const Case& c : cases) {
    std::vector<SharePacket*> packets;
    EXPECT_EQ(EndOf(c.stream, packets), c.end) << c.name;
    for (SharePacket* packet : packets) kivipc::ReleasePacketBlock(packet);
  }
}

TEST(PacketReaderTest, ReadsALargeResponseStraightIntoItsPacket) {
  const std::string data(3u << 20, 'd');
  const std::string stream = Response(42, data);
  PacketReader reader;
  std::vector<SharePacket*> packets;
  std::string reason;
  // Keeps the address of each buffer handed out, to check afterwards where the reads went.
  std::vector<const char*> places;
  size_t at = 0;
  while (at < stream.size()) {
    char* buffer = nullptr;
    size_t room = 0;
    reader.NextBuffer(buffer, room);
    places.push_back(buffer);
    const size_t n = std::min(room, stream.size() - at);
    std::memcpy(buffer, stream.data() + at, n);
    at += n;
    ASSERT_TRUE(reader.Received(n, packets, reason)) << reason;
  }
  ASSERT_EQ(packets.size(), 1u);
  SharePacket* packet = packets[0];
  EXPECT_EQ(packet->requestId, 42);
  ASSERT_EQ(packet->length, static_cast<int32_t>(data.size()));
  EXPECT_EQ(std::string(packet->data, data.size()), data);
  EXPECT_EQ(packet->data[data.size()], '\0');
  // The first read goes to the chunk; the last one lands in the packet's data,
  // where the block is at its final place.
  ASSERT_GE(places.size(), 3u);
  EXPECT_GE(places.back(), packet->data);
  EXPECT_LT(places.back(), packet->data + data.size());
  kivipc::ReleasePacketBlock(packet);
}

TEST(PacketReaderTest, ABareHeaderClaimsNoMoreThanTheRoomAhead) {
  PacketReader reader;
  // Only 13 bytes arrive, yet they announce a frame of the full 67174400 bytes. The room set aside
  // must follow what has been received, not what the header claims, so it stays at kReserveAhead.
  const std::string head =
      U32(kivipc::kMaxFrameSize) + std::string("\x02", 1) + U32(1) + U32(kivipc::kMaxFrameSize - 9);
  char* buffer = nullptr;
  size_t room = 0;
  reader.NextBuffer(buffer, room);
  std::memcpy(buffer, head.data(), head.size());
  std::vector<SharePacket*> packets;
  std::string reason;
  ASSERT_TRUE(reader.Received(head.size(), packets, reason)) << reason;
  EXPECT_EQ(reader.Reserved(), kivipc::FrameReader::kReserveAhead);
  reader.NextBuffer(buffer, room);
  EXPECT_EQ(room, kivipc::FrameReader::kReserveAhead);
  // The frame has begun, so an end here is a fault although Received accepted the bytes so far.
  EXPECT_EQ(reader.EndOfStream(), "the peer left in the middle of a frame");
}

}  // namespace
