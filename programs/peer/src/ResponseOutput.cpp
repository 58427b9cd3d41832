#include "programs/peer/src/ResponseOutput.h"

#include "standins/kivIPC/src/Frame.h"

#include <algorithm>

namespace {

// Body bytes of a response frame besides its data: type, id, data length.
constexpr size_t kResponseFields = 1 + 4 + 4;

void PutU32(std::string& out, uint32_t v) {
  const char bytes[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                         static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
  out.append(bytes, 4);
}

}  // namespace

size_t ResponseOutput::FrameBytes(size_t size) {
  return kivipc::kFrameHeaderSize + kResponseFields + size;
}

// Three small answers in a row make two chunks: the first gets its own, the second opens another,
// and the third joins it.
std::string& ResponseOutput::CopyTarget() {
  // A chunk that Pending may have given out is the first one; it gets no more.
  if (pieces_.size() < 2 || pieces_.back().held.Referenced()) pieces_.emplace_back();
  return pieces_.back().bytes;
}

bool ResponseOutput::Add(int32_t id, HeldString data) {
  const size_t size = data.Size();
  if (size > kivipc::kMaxFrameSize - kResponseFields) return false;
  std::string& out = CopyTarget();
  PutU32(out, static_cast<uint32_t>(kResponseFields + size));
  out.push_back(static_cast<char>(kivipc::FrameType::Response));
  PutU32(out, static_cast<uint32_t>(id));
  PutU32(out, static_cast<uint32_t>(size));
  if (!data.Referenced()) {
    out.append(data.Data(), size);
  } else {
    pieces_.emplace_back();
    pieces_.back().held = std::move(data);
  }
  bytes_ += FrameBytes(size);
  return true;
}

size_t ResponseOutput::Pending(Piece* pieces, size_t max) const {
  size_t n = 0;
  for (auto it = pieces_.begin(); it != pieces_.end() && n < max; ++it, ++n) {
    const size_t skip = it == pieces_.begin() ? offset_ : 0;
    pieces[n] = Piece{it->Data() + skip, it->Size() - skip};
  }
  return n;
}

void ResponseOutput::Wrote(size_t n) {
  bytes_ -= std::min(n, bytes_);
  while (n > 0 && !pieces_.empty()) {
    const size_t left = pieces_.front().Size() - offset_;
    if (n < left) {
      offset_ += n;
      return;
    }
    n -= left;
    pieces_.pop_front();
    offset_ = 0;
  }
}
