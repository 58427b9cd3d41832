// What the raw baselines share, whatever carries their bytes: the channel's
// framing (a 4-byte little-endian length, then the body), the echo's
// store-and-forward buffer, and the two measures that only write and read.
#pragma once

#include "benchmarks/request/Samples.h"
#include "benchmarks/request/Sizes.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace requestbench {

inline uint32_t FrameBodyLength(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline std::string MakeFrame(size_t body) {
  std::string frame(4 + body, 'x');
  const auto length = static_cast<uint32_t>(body);
  std::memcpy(&frame[0], &length, 4);
  return frame;
}

// The echo's buffer: bytes are read into Space(), and each frame that is
// whole goes back with one write, straight from the buffer.
class EchoBuffer {
 public:
  // Where the next read goes, and how much it may take.
  char* Space(size_t& size) {
    size = capacity_ - have_;
    return buffer_.get() + have_;
  }
  // n bytes were read: sends every whole frame with write(data, size), which
  // returns false when the connection is gone; then so does this.
  template <typename Write>
  bool Received(size_t n, Write write) {
    have_ += n;
    size_t start = 0;
    while (have_ - start >= 4) {
      const size_t frame = 4 + FrameBodyLength(buffer_.get() + start);
      if (have_ - start < frame) break;
      if (!write(buffer_.get() + start, frame)) return false;
      start += frame;
    }
    std::memmove(buffer_.get(), buffer_.get() + start, have_ - start);
    have_ -= start;
    if (have_ >= 4 && 4 + FrameBodyLength(buffer_.get()) > capacity_) {
      capacity_ = 4 + FrameBodyLength(buffer_.get());
      std::unique_ptr<char[]> larger(new char[capacity_]);
      std::memcpy(larger.get(), buffer_.get(), have_);
      buffer_ = std::move(larger);
    }
    return true;
  }

 private:
  size_t capacity_ = 256 * 1024;
  std::unique_ptr<char[]> buffer_{new char[capacity_]};
  size_t have_ = 0;
};

// Sequential round trips of a small frame: "raw.rtt_p50_us" and "_p99_us".
// writeAll(data, size) and readAll(data, size) move all of it or fail.
template <typename WriteAll, typename ReadAll>
void RunSequentialRoundTrips(const Workload& work, WriteAll writeAll, ReadAll readAll) {
  const std::string frame = MakeFrame(kSmallBody);
  std::string answer(frame.size(), '\0');
  std::vector<double> samples;
  samples.reserve(static_cast<size_t>(work.sequentialRoundTrips));
  for (int i = 0; i < work.sequentialRoundTrips; ++i) {
    const Clock::time_point start = Clock::now();
    if (!writeAll(frame.data(), frame.size()) || !readAll(&answer[0], answer.size())) return;
    samples.push_back(MicrosecondsSince(start));
  }
  Report("raw.rtt_p50_us", Percentile(samples, 0.50));
  Report("raw.rtt_p99_us", Percentile(samples, 0.99));
}

// Store-and-forward echoes of `size` bytes: the median bandwidth as `key`,
// after one more echo that is not counted, as in the Lua benchmark.
template <typename WriteAll, typename ReadAll>
void RunLargeEcho(size_t size, int repeats, const char* key, WriteAll writeAll, ReadAll readAll) {
  const std::string frame = MakeFrame(size);
  std::string answer(frame.size(), '\0');
  std::vector<double> samples;
  for (int i = 0; i <= repeats; ++i) {
    const Clock::time_point start = Clock::now();
    if (!writeAll(frame.data(), frame.size()) || !readAll(&answer[0], answer.size())) return;
    if (i > 0) samples.push_back(MicrosecondsSince(start));
  }
  Report(key, MegabytesPerSecond(size, Percentile(samples, 0.5)));
}

// Both large echoes.
template <typename WriteAll, typename ReadAll>
void RunLargeEchoes(const Workload& work, WriteAll writeAll, ReadAll readAll) {
  RunLargeEcho(kOneMiB, work.largeEchoRepeats, "raw.echo_1mib_mb_s", writeAll, readAll);
  RunLargeEcho(kSixteenMiB, work.largeEchoRepeats, "raw.echo_16mib_mb_s",
               writeAll, readAll);
}

}  // namespace requestbench
