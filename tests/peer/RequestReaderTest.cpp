// kiv-peer's request reader against the channel's FrameReader, the reference:
// the same streams, cut at random boundaries and read through Space, give the
// same frames, the same end and the same bytes left over; and its memory stays
// within what the stream has earned.
#include "programs/peer/src/RequestReader.h"
#include "standins/kivIPC/src/Frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using kivipc::Frame;
using kivipc::FrameReader;

// The frames are owned copies, so two outcomes can be compared after both readers are gone.
struct Outcome {
  std::vector<Frame> frames;
  std::string end;      // "need more" or the error text
  // Stays 0 after an error, so two failed runs compare equal here whatever each reader still
  // holds.
  size_t buffered = 0;  // after "need more"
};

// Turns a view, which only points at its bytes, into a frame that owns them, so that it can be
// kept while the reader takes in more of the stream.
Frame Copy(const kivipc::FrameView& view) {
  Frame frame;
  frame.type = view.type;
  frame.id = view.id;
  // A null app is replaced by "" because a std::string must not be assigned from a null pointer;
  // its length must then be 0.
  frame.app.assign(view.app != nullptr ? view.app : "", view.appLength);
  frame.bytes.assign(view.bytes, view.size);
  return frame;
}

// Gives the reader the whole stream in one Append, so the result does not depend on any cut. Next
// is then called until it returns something other than a frame, which is either a wish for more
// bytes or an error.
Outcome ThroughFrameReader(const std::string& stream) {
  Outcome outcome;
  FrameReader reader;
  reader.Append(stream.data(), stream.size());
  Frame frame;
  std::string error;
  FrameReader::Status status;
  while ((status = reader.Next(frame, error)) == FrameReader::Status::Frame) {
    outcome.frames.push_back(frame);
  }
  outcome.end = status == FrameReader::Status::NeedMore ? "need more" : error;
  if (status == FrameReader::Status::NeedMore) outcome.buffered = reader.Buffered();
  return outcome;
}

// Reads the stream as a transport would, in reads of at most cuts() bytes.
template <typename Cuts>
Outcome ThroughRequestReader(const std::string& stream, Cuts cuts) {
  Outcome outcome;
  RequestReader reader;
  size_t at = 0;
  kivipc::FrameView view;
  std::string error;
  for (;;) {
    RequestReader::Status status;
    // Every complete frame is taken and copied before Space is called again, since one read may
    // finish several frames. An error ends the run at once, even with part of the stream not yet
    // fed.
    while ((status = reader.Next(view, error)) == RequestReader::Status::Frame) {
      outcome.frames.push_back(Copy(view));
    }
    if (status == RequestReader::Status::Error) {
      outcome.end = error;
      return outcome;
    }
    // Tested only after the loop above, so that frames completed by the last read are collected
    // too.
    if (at == stream.size()) break;
    size_t room = 0;
    char* space = reader.Space(room);
    EXPECT_GT(room, 0u);
    // All three must be size_t for std::min to accept the list, and cuts() must return at least 1,
    // or the position would not advance.
    const size_t n = std::min({room, stream.size() - at, cuts()});
    std::memcpy(space, stream.data() + at, n);
    reader.Received(n);
    at += n;
  }
  outcome.end = "need more";
  outcome.buffered = reader.Buffered();
  return outcome;
}

void ExpectSame(const Outcome& reference, const Outcome& tested) {
  // A fatal check, because the loop below indexes both vectors by the reference's count.
  ASSERT_EQ(tested.frames.size(), reference.frames.size());
  for (size_t i = 0; i < reference.frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    EXPECT_EQ(tested.frames[i].type, reference.frames[i].type);
    EXPECT_EQ(tested.frames[i].id, reference.frames[i].id);
    EXPECT_EQ(tested.frames[i].app, reference.frames[i].app);
    // Compared inside EXPECT_TRUE so that a failure does not print payloads that may be megabytes
    // long.
    EXPECT_TRUE(tested.frames[i].bytes == reference.frames[i].bytes) << "the bytes differ";
  }
  EXPECT_EQ(tested.end, reference.end);
  EXPECT_EQ(tested.buffered, reference.buffered);
}

std::string RequestFrame(int32_t id, const std::string& app, const std::string& payload) {
  std::string out;
  EXPECT_TRUE(kivipc::AppendRequestFrame(out, id, app.data(), app.size(), payload.data(),
                                         payload.size()));
  return out;
}

// The length that starts a frame, lowest byte first: 9 becomes 09 00 00 00, and 0x04010001 becomes
// 01 00 01 04.
std::string Header(uint32_t body) {
  const char bytes[4] = {static_cast<char>(body), static_cast<char>(body >> 8),
                         static_cast<char>(body >> 16), static_cast<char>(body >> 24)};
  return std::string(bytes, 4);
}

TEST(RequestReader, ReadsTheFuzzCorpusAsTheFrameReaderDoes) {
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(FRAME_FUZZ_CORPUS)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An empty file has no first byte to pick a cut from.
    if (bytes.empty()) continue;
    SCOPED_TRACE(entry.path().string());
    // As the fuzz entry does: the first byte picks the cut, the rest is the stream.
    const std::string stream = bytes.substr(1);
    const Outcome reference = ThroughFrameReader(stream);
    // Seeded from the entry itself, so a failing entry is cut the same way on every run.
    std::mt19937 random(static_cast<unsigned char>(bytes[0]));
    const size_t cut = static_cast<unsigned char>(bytes[0]);
    ExpectSame(reference, ThroughRequestReader(stream, [&] {
                 // Cut 0 asks for more than the stream holds, so each read is bounded only by the
                 // room and the bytes left. Any other value, say 5, gives reads of 1 to 5 bytes.
                 return cut == 0 ? stream.size() + 1 : 1 + random() % cut;
               }));
    ++entries;
  }
  // Without this count a corpus that had lost its files would pass with nothing compared.
  EXPECT_GE(entries, 45);
}

TEST(RequestReader, ReadsRandomStreamsCutAtRandomAsTheFrameReaderDoes) {
  // A fixed seed, so that a round number in a failure names the same stream on the next run.
  std::mt19937 random(20261224);
  // Sizes around the base buffer, the growth step and none at all.
  const size_t sizes[] = {0, 1, 100, RequestReader::kBaseSize - 30, RequestReader::kBaseSize + 7,
                          300000, RequestReader::kGrowthStep + 5, 3 * RequestReader::kGrowthStep};
  const size_t cuts[] = {1, 13, 4096, 70000, 1 << 22};
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string stream;
    const int frames = 1 + static_cast<int>(random() % 6);
    for (int i = 0; i < frames; ++i) {
      std::string payload(sizes[random() % std::size(sizes)], '\0');
      for (char& c : payload) c = static_cast<char>(random());
      stream += RequestFrame(static_cast<int32_t>(random()), std::string(random() % 5, 'a'), payload);
    }
    switch (random() % 5) {  // how the stream ends
      // Takes 1 to 8 bytes off the end, so the last frame stays incomplete and both readers should
      // ask for more with equal bytes left over.
      case 0: stream.resize(stream.size() - 1 - random() % 8); break;  // in a frame
      case 1: stream += Header(0); break;
      // One byte over the largest body allowed.
      case 2: stream += Header(kivipc::kMaxFrameSize + 1); break;
      // The literal is in two parts so that the hex escape does not swallow the digits after it.
      // Of its ten characters nine are taken, 0x07 and "12345678", which is the body length the
      // header announces.
      case 3: stream += Header(9) + std::string("\x07" "123456789", 9); break;  // unknown type
      default: break;
    }
    // At most about 5,000 reads a stream.
    const size_t cut = std::max(cuts[random() % std::size(cuts)], stream.size() / 5000);
    ExpectSame(ThroughFrameReader(stream), ThroughRequestReader(stream, [&] {
                 return 1 + random() % cut;
               }));
  }
}

// Feeds bytes through Space and Received, as a transport does.
void Feed(RequestReader& reader, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    size_t room = 0;
    char* space = reader.Space(room);
    const size_t n = std::min(room, bytes.size() - at);
    std::memcpy(space, bytes.data() + at, n);
    reader.Received(n);
    at += n;
  }
}

TEST(RequestReader, ABareHeaderClaimsNoMoreThanTheGrowthStep) {
  RequestReader reader;
  // The header promises the largest body, but only 4 + kBaseSize bytes ever arrive.
  Feed(reader, Header(kivipc::kMaxFrameSize) + std::string(RequestReader::kBaseSize, 'x'));
  size_t room = 0;
  // Called for its effect: the larger buffer is claimed when room is asked for, not when bytes are
  // received.
  reader.Space(room);
  EXPECT_EQ(reader.LargeSize(), RequestReader::kGrowthStep);
  // The bytes already received, header included, take up the start of the new buffer.
  EXPECT_EQ(room, RequestReader::kGrowthStep - 4 - RequestReader::kBaseSize);
}

TEST(RequestReader, ALargeFrameIsMovedOnlyAsItsBufferDoublesAndNotAgainWhenItFits) {
  const std::string large = RequestFrame(1, "a", std::string(16 << 20, 'p'));
  RequestReader reader;
  std::vector<size_t> sizes;
  for (int pass = 0; pass < 2; ++pass) {
    size_t at = 0;
    while (at < large.size()) {  // reads of 64 KiB at most, as a socket gives them
      size_t room = 0;
      char* space = reader.Space(room);
      const size_t n = std::min({room, large.size() - at, RequestReader::kBaseSize});
      std::memcpy(space, large.data() + at, n);
      reader.Received(n);
      at += n;
      // Notes a size only when it changes, so the second pass adds nothing if the kept buffer is
      // reused without growing or shrinking.
      if (sizes.empty() || sizes.back() != reader.LargeSize()) sizes.push_back(reader.LargeSize());
    }
    kivipc::FrameView view;
    std::string error;
    ASSERT_EQ(reader.Next(view, error), RequestReader::Status::Frame);
  }
  const size_t mib = 1 << 20;
  // The leading 0 is the first read, which lands in the base buffer. The last step goes from 8 MiB
  // straight to the frame's own size, a little over 16 MiB.
  const std::vector<size_t> expected = {0, mib, 2 * mib, 4 * mib, 8 * mib, large.size()};
  EXPECT_EQ(sizes, expected);
}

TEST(RequestReader, KeepsALargeBufferForTheNextLargeFrameAndLetsItGoWhenAskedOnly) {
  const std::string large = RequestFrame(1, "a", std::string(5 << 20, 'p'));
  const std::string small = RequestFrame(2, "a", "x");
  RequestReader reader;
  kivipc::FrameView view;
  std::string error;
  Feed(reader, large.substr(0, 1000));
  size_t room = 0;
  reader.Space(room);  // where the next read would go
  EXPECT_FALSE(reader.ReleaseLarge()) << "the large frame's buffer is in use";
  Feed(reader, large.substr(1000));
  ASSERT_EQ(reader.Next(view, error), RequestReader::Status::Frame);
  EXPECT_EQ(view.size, size_t{5} << 20);
  // Growth passes 1, 2 and 4 MiB and then stops at the frame's size instead of going on to 8 MiB.
  EXPECT_EQ(reader.LargeSize(), large.size()) << "grown to the frame exactly";

  Feed(reader, large);
  ASSERT_EQ(reader.Next(view, error), RequestReader::Status::Frame);
  EXPECT_EQ(reader.LargeSize(), large.size()) << "the kept buffer is used as it is";
  EXPECT_EQ(std::string(view.bytes, view.size), std::string(5 << 20, 'p'));

  Feed(reader, small);
  ASSERT_EQ(reader.Next(view, error), RequestReader::Status::Frame);
  EXPECT_EQ(std::string(view.bytes, view.size), "x");
  // Succeeds now because the small frame has been taken and no large one is under way.
  EXPECT_TRUE(reader.ReleaseLarge());
  EXPECT_EQ(reader.LargeSize(), 0u);
}

TEST(RequestReader, ABufferOverTheKeepLimitGoesWithItsFrame) {
  const std::string huge =
      RequestFrame(1, "", std::string(RequestReader::kKeepLimit + 1, 'h'));
  RequestReader reader;
  kivipc::FrameView view;
  std::string error;
  Feed(reader, huge);
  ASSERT_EQ(reader.Next(view, error), RequestReader::Status::Frame);
  // The buffer must outlive Next, since the view just returned points into it.
  EXPECT_EQ(reader.LargeSize(), huge.size());
  size_t room = 0;
  // Asking for the next room is what drops the buffer, so a view has to be used before this call.
  reader.Space(room);
  EXPECT_EQ(reader.LargeSize(), 0u);
  EXPECT_EQ(room, RequestReader::kBaseSize);
}

}  // namespace
