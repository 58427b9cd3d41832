// The channel's frame reader over an arbitrary byte stream. The first byte
// picks how the stream is cut into reads (0: one read; n: reads of 1 to n
// bytes, from a generator seeded with n), the rest is the stream. Oracles:
//   - the reads in chunks give the same frames, and the same end (an error
//     with the same text, or more bytes wanted), as one read of everything,
//     whether the frames are taken as copies (Next) or in place (NextView);
//   - the frames, encoded again, are exactly the bytes the reader consumed,
//     and with what it still buffers they make up the whole stream;
//   - the reader never buffers more than one frame and one read.

#include "standins/kivIPC/src/Frame.h"
#include "tests/fuzz_support/FuzzEntry.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using kivipc::Frame;
using kivipc::FrameReader;
using kivipc::FrameType;

struct Outcome {
  std::vector<Frame> frames;
  FrameReader::Status end = FrameReader::Status::NeedMore;
  std::string error;
  size_t buffered = 0;
  bool boundedBuffer = true;
};

enum class Taking { Copies, Views };

FrameReader::Status TakeNext(FrameReader& reader, Taking taking, Frame& frame, std::string& error) {
  if (taking == Taking::Copies) return reader.Next(frame, error);
  kivipc::FrameView view;
  const FrameReader::Status status = reader.NextView(view, error);
  if (status == FrameReader::Status::Frame) {
    frame.type = view.type;
    frame.id = view.id;
    frame.app.assign(view.app != nullptr ? view.app : "", view.appLength);
    frame.bytes.assign(view.bytes != nullptr ? view.bytes : "", view.size);
  }
  return status;
}

// Takes every frame the reader has; false once it reported an error.
bool Drain(FrameReader& reader, Taking taking, Outcome& outcome) {
  Frame frame;
  for (;;) {
    const FrameReader::Status status = TakeNext(reader, taking, frame, outcome.error);
    if (status == FrameReader::Status::Frame) {
      outcome.frames.push_back(frame);
      continue;
    }
    outcome.end = status;
    return status != FrameReader::Status::Error;
  }
}

Outcome Read(const char* stream, size_t size, uint8_t cut, Taking taking) {
  Outcome outcome;
  FrameReader reader;
  uint32_t state = 0x9E3779B9u ^ cut;
  size_t at = 0;
  while (at < size) {
    size_t chunk = size - at;
    if (cut != 0) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      chunk = std::min(chunk, static_cast<size_t>(1 + state % cut));
    }
    reader.Append(stream + at, chunk);
    at += chunk;
    if (reader.Buffered() > kivipc::kFrameHeaderSize + kivipc::kMaxFrameSize + chunk) {
      outcome.boundedBuffer = false;
    }
    if (!Drain(reader, taking, outcome)) return outcome;
  }
  Drain(reader, taking, outcome);
  outcome.buffered = reader.Buffered();
  return outcome;
}

std::string Encode(const Frame& frame) {
  std::string out;
  if (frame.type == FrameType::Request) {
    kivipc::AppendRequestFrame(out, frame.id, frame.app.data(), frame.app.size(), frame.bytes.data(),
                               frame.bytes.size());
  } else {
    kivipc::AppendResponseFrame(out, frame.id, frame.bytes.data(), frame.bytes.size());
  }
  return out;
}

bool SameFrames(const std::vector<Frame>& a, const std::vector<Frame>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].type != b[i].type || a[i].id != b[i].id || a[i].app != b[i].app ||
        a[i].bytes != b[i].bytes) {
      return false;
    }
  }
  return true;
}

bool Fail(std::string* detail, const std::string& what) {
  if (detail != nullptr) *detail = what;
  return false;
}

}  // namespace

bool FuzzOne(const uint8_t* data, size_t size, std::string* detail) {
  if (size == 0) return true;
  const char* stream = reinterpret_cast<const char*>(data + 1);
  const size_t length = size - 1;
  const Outcome whole = Read(stream, length, 0, Taking::Copies);
  const Outcome readings[] = {Read(stream, length, data[0], Taking::Copies),
                              Read(stream, length, data[0], Taking::Views)};
  for (const Outcome& chunked : readings) {
    const std::string how = &chunked == &readings[0] ? "in chunks" : "in chunks, in place";
    if (!SameFrames(whole.frames, chunked.frames)) {
      return Fail(detail, "frames differ: " + std::to_string(whole.frames.size()) + " in one read, " +
                              std::to_string(chunked.frames.size()) + " " + how);
    }
    if (whole.end != chunked.end || whole.error != chunked.error) {
      return Fail(detail, "ends differ: '" + whole.error + "' in one read, '" + chunked.error + "' " + how);
    }
    if (!chunked.boundedBuffer) return Fail(detail, "the reader buffered more than a frame and a read " + how);
  }
  std::string encoded;
  for (const Frame& frame : whole.frames) encoded += Encode(frame);
  if (encoded.size() > length || encoded.compare(0, encoded.size(), stream, encoded.size()) != 0) {
    return Fail(detail, "the frames, encoded again, are not the bytes consumed");
  }
  if (whole.end == FrameReader::Status::NeedMore && encoded.size() + whole.buffered != length) {
    return Fail(detail, "consumed and buffered bytes do not make up the stream");
  }
  if (whole.end == FrameReader::Status::Error && whole.error.empty()) {
    return Fail(detail, "an error without a text");
  }
  return true;
}
