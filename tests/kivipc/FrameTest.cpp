// The wire framing shared by the channel and kiv-peer.
#include "standins/kivIPC/src/Frame.h"
#include "standins/kivIPC/src/RequestIdSequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using kivipc::Frame;
using kivipc::FrameReader;
using kivipc::FrameType;

// Checks the frame encoders and the stream reader against each other and against bytes put
// together by hand. The encoders append to a string, which is fed to a FrameReader in pieces; Next
// or NextView then yields frames until it asks for more input or reports an error. Hand-made
// frames get their lengths and ids from U32, which puts the lowest byte first, so 0x01020304
// becomes 04 03 02 01. The last test covers the sequence that hands out request ids.
std::string U32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

TEST(Frame, RequestLayoutIsLittleEndianWithLengthPrefixedFields) {
  std::string out;
  ASSERT_TRUE(kivipc::AppendRequestFrame(out, 0x01020304, "ab", 2, "xyz", 3));
  // The length leaves out its own four bytes: type 1, id 4, then each field with a 4-byte length
  // before it, 4 + 2 and 4 + 3, which makes 18.
  const std::string expected = U32(1 + 4 + 4 + 2 + 4 + 3) + std::string("\x01", 1) +
                               U32(0x01020304) + U32(2) + "ab" + U32(3) + "xyz";
  EXPECT_EQ(out, expected);
}

TEST(Frame, RoundTripsFedOneByteAtATime) {
  std::string stream;
  // The literal is split because "\01" would be read as one octal escape. The explicit length of 7
  // keeps both zero bytes.
  const std::string payload("ping\0" "1\0", 7);
  ASSERT_TRUE(kivipc::AppendRequestFrame(stream, 7, "", 0, payload.data(), payload.size()));
  ASSERT_TRUE(kivipc::AppendResponseFrame(stream, -1, "", 0));
  ASSERT_TRUE(kivipc::AppendResponseFrame(stream, 0, "r\0s", 3));

  FrameReader reader;
  Frame frame;
  std::string error;
  std::vector<Frame> frames;
  for (char c : stream) {
    // Polling after each byte means a frame must come out once its last byte is in, and not be
    // mistaken for complete at any earlier cut.
    reader.Append(&c, 1);
    while (reader.Next(frame, error) == FrameReader::Status::Frame) frames.push_back(frame);
  }
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].type, FrameType::Request);
  EXPECT_EQ(frames[0].id, 7);
  EXPECT_EQ(frames[0].app, "");
  EXPECT_EQ(frames[0].bytes, payload);
  EXPECT_EQ(frames[1].type, FrameType::Response);
  EXPECT_EQ(frames[1].id, -1);
  EXPECT_EQ(frames[1].bytes, "");
  EXPECT_EQ(frames[2].id, 0);
  EXPECT_EQ(frames[2].bytes, std::string("r\0s", 3));
  EXPECT_EQ(reader.Buffered(), 0u);
}

TEST(Frame, RandomStreamsInRandomPiecesGiveBackEveryFrame) {
  // Frames of any size, large ones among them (for which the reader makes room
  // ahead), fed in pieces of any size: each comes back whole and in order,
  // through Next and NextView alike.
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    std::vector<Frame> sent;
    std::string stream;
    for (int i = 0; i < 30; ++i) {
      Frame frame;
      frame.type = random() % 2 == 0 ? FrameType::Request : FrameType::Response;
      frame.id = static_cast<int32_t>(random());
      // About one frame in five may reach 399999 bytes; the others stay below 40 and may be empty.
      const size_t size = random() % 5 == 0 ? random() % 400000 : random() % 40;
      for (size_t j = 0; j < size; ++j) frame.bytes.push_back(static_cast<char>(random()));
      if (frame.type == FrameType::Request) {
        frame.app = std::string(random() % 8, 'a');
        ASSERT_TRUE(kivipc::AppendRequestFrame(stream, frame.id, frame.app.data(), frame.app.size(),
                                               frame.bytes.data(), frame.bytes.size()));
      } else {
        ASSERT_TRUE(kivipc::AppendResponseFrame(stream, frame.id, frame.bytes.data(), frame.bytes.size()));
      }
      sent.push_back(frame);
    }
    FrameReader reader;
    // Odd rounds read through NextView, even rounds through Next.
    const bool views = round % 2 == 1;
    size_t fed = 0;
    size_t next = 0;
    std::string error;
    while (next < sent.size()) {
      Frame got;
      FrameReader::Status status;
      if (views) {
        kivipc::FrameView view;
        status = reader.NextView(view, error);
        got.type = view.type;
        got.id = view.id;
        // The view is copied out at once, so nothing later depends on how long its pointers stay
        // valid. assign must not be given a null pointer, hence the empty string.
        got.app.assign(view.app == nullptr ? "" : view.app, view.appLength);
        got.bytes.assign(view.bytes == nullptr ? "" : view.bytes, view.size);
      } else {
        status = reader.Next(got, error);
      }
      ASSERT_NE(status, FrameReader::Status::Error) << error;
      if (status == FrameReader::Status::NeedMore) {
        // If the reader still wants more after the whole stream has been fed, the test fails here
        // instead of looping forever.
        ASSERT_LT(fed, stream.size());
        const size_t piece = std::min<size_t>(stream.size() - fed, 1 + random() % 100000);
        reader.Append(stream.data() + fed, piece);
        fed += piece;
        continue;
      }
      EXPECT_EQ(got.type, sent[next].type);
      EXPECT_EQ(got.id, sent[next].id);
      EXPECT_EQ(got.app, sent[next].app);
      ASSERT_EQ(got.bytes, sent[next].bytes) << "frame " << next << " of round " << round;
      ++next;
    }
    // Input is fed only on NeedMore, so the last frame must have needed the very end of the
    // stream.
    EXPECT_EQ(fed, stream.size());
    EXPECT_EQ(reader.Buffered(), 0u);
  }
}

TEST(Frame, RoomAheadGrowsWithWhatHasArrived) {
  // A bare header announcing a maximal frame claims no more than the room
  // ahead; a large frame fed in socket-sized reads holds at most about twice
  // what has arrived, and comes back whole.
  FrameReader reader;
  const char header[4] = {static_cast<char>(kivipc::kMaxFrameSize & 0xFF),
                          static_cast<char>((kivipc::kMaxFrameSize >> 8) & 0xFF),
                          static_cast<char>((kivipc::kMaxFrameSize >> 16) & 0xFF),
                          static_cast<char>((kivipc::kMaxFrameSize >> 24) & 0xFF)};
  reader.Append(header, sizeof header);
  // With the type byte, five bytes have arrived: enough to know the announced size, while the body
  // is still to come.
  reader.Append("\x02", 1);
  EXPECT_LE(reader.Reserved(), FrameReader::kReserveAhead);

  std::string stream;
  std::string data(6 << 20, '\0');
  // i * 7 alone repeats every 256 bytes, which would make all 64 KiB chunks equal. The shifted
  // term changes every 4096 bytes, so a chunk put in the wrong place shows up.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + (i >> 12));
  ASSERT_TRUE(kivipc::AppendResponseFrame(stream, 42, data.data(), data.size()));
  FrameReader large;
  Frame frame;
  std::string error;
  const size_t chunk = 64 * 1024;
  for (size_t fed = 0; fed < stream.size(); fed += chunk) {
    const size_t piece = std::min(chunk, stream.size() - fed);
    large.Append(stream.data() + fed, piece);
    // After two chunks 131072 bytes have arrived, so up to 524288 may be reserved, or
    // kReserveAhead if that is larger.
    ASSERT_LE(large.Reserved(), std::max(FrameReader::kReserveAhead, 4 * (fed + piece))) << "after " << fed;
    // The stream is 13 + 6291456 bytes, so 96 full chunks leave a last piece of 13. Only that
    // piece may complete the frame.
    if (fed + piece < stream.size()) {
      ASSERT_EQ(large.Next(frame, error), FrameReader::Status::NeedMore);
    }
  }
  ASSERT_EQ(large.Next(frame, error), FrameReader::Status::Frame) << error;
  EXPECT_EQ(frame.id, 42);
  // A plain truth check keeps a failure from printing two strings of 6 MiB.
  EXPECT_TRUE(frame.bytes == data);
  EXPECT_EQ(large.Buffered(), 0u);
}

TEST(Frame, EncodersRefuseBodiesOverTheLimit) {
  std::string out;
  // What a response can carry once type, id and data length are taken off: 67174400 - 9 = 67174391
  // bytes.
  const size_t room = kivipc::kMaxFrameSize - (1 + 4 + 4);
  EXPECT_FALSE(kivipc::AppendResponseFrame(out, 1, nullptr, room + 1));
  // A request has a second length field of 4 bytes and here one byte of app, so room - 4 is
  // exactly one byte too many.
  EXPECT_FALSE(kivipc::AppendRequestFrame(out, 1, "a", 1, nullptr, room - 4));
  // Adding the header to the largest size_t would wrap to a small number, so the limit has to hold
  // without trusting such a sum. The null pointers also require the refusal to come before any
  // data is read.
  EXPECT_FALSE(kivipc::AppendRequestFrame(out, 1, nullptr, std::numeric_limits<size_t>::max(),
                                          nullptr, 0));
  EXPECT_TRUE(out.empty());
}

struct BadFrame {
  const char* name;
  // A std::string, because the frames contain zero bytes that would end a C string early.
  std::string bytes;
  const char* error;
};

TEST(Frame, MalformedFramesAreErrors) {
  // The smallest valid response has a length of 9: type, id and a zero data length. The field
  // cases break that balance by claiming 5 bytes that are not there, adding a stray "x", or using
  // the request type, which needs a second length field.
  const BadFrame cases[] = {
      {"empty", U32(0), "empty frame"},
      {"over the limit, before its body arrives", U32(kivipc::kMaxFrameSize + 1),
       "frame of 67174401 bytes exceeds the limit of 67174400 bytes"},
      {"largest length", U32(0xFFFFFFFFu), "frame of 4294967295 bytes exceeds the limit of 67174400 bytes"},
      {"unknown type", U32(9) + "\x07" + U32(1) + U32(0), "frame of unknown type 7"},
      {"field longer than its body", U32(9) + "\x02" + U32(1) + U32(5),
       "malformed frame: its fields do not fill its length of 9 bytes"},
      {"bytes after the fields", U32(10) + "\x02" + U32(1) + U32(0) + "x",
       "malformed frame: its fields do not fill its length of 10 bytes"},
      {"request cut short", U32(9) + "\x01" + U32(1) + U32(0),
       "malformed frame: its fields do not fill its length of 9 bytes"},
      {"no id", U32(1) + "\x02", "malformed frame: its fields do not fill its length of 1 bytes"},
  };
  for (const BadFrame& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own reader, since one that has failed goes on returning Error.
    FrameReader reader;
    reader.Append(c.bytes.data(), c.bytes.size());
    Frame frame;
    std::string error;
    EXPECT_EQ(reader.Next(frame, error), FrameReader::Status::Error);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(reader.Next(frame, error), FrameReader::Status::Error) << "stays failed";
  }
}

TEST(RequestIdSequence, CountsFromOneAndWrapsPastTheLastToOne) {
  kivipc::RequestIdSequence fresh;
  EXPECT_EQ(fresh.Next(), 1);
  EXPECT_EQ(fresh.Next(), 2);

  const int32_t max = std::numeric_limits<int32_t>::max();
  // Starting at 2147483646, the ids run 2147483646, 2147483647, 1, 2, so the wrap passes over zero
  // and the negative numbers.
  kivipc::RequestIdSequence nearEnd(max - 1);
  EXPECT_EQ(nearEnd.Next(), max - 1);
  EXPECT_EQ(nearEnd.Next(), max);
  EXPECT_EQ(nearEnd.Next(), 1);
  EXPECT_EQ(nearEnd.Next(), 2);

  // Zero is not an id the sequence gives out; starting there behaves like starting at 1.
  kivipc::RequestIdSequence badStart(0);
  EXPECT_EQ(badStart.Next(), 1);
}

}  // namespace
