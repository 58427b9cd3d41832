// The raw baselines: a client and a store-and-forward echo in two processes over
// a Unix domain socket, with the same 4-byte length framing as the channel, and
// nothing else on the path.
#include "benchmarks/request/RawSocketBaseline.h"

#include "benchmarks/request/Samples.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace requestbench {
namespace {

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

uint32_t GetU32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

std::string MakeFrame(size_t body) {
  std::string frame(4 + body, 'x');
  const auto length = static_cast<uint32_t>(body);
  std::memcpy(&frame[0], &length, 4);
  return frame;
}

// The echo: reads what is there and sends back each frame with one write once
// it has all of it (store and forward), straight from its read buffer.
void RunEcho(int fd) {
  size_t capacity = 256 * 1024;
  std::unique_ptr<char[]> buffer(new char[capacity]);
  size_t have = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.get() + have, capacity - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    have += static_cast<size_t>(n);
    size_t start = 0;
    while (have - start >= 4) {
      const size_t frame = 4 + GetU32(buffer.get() + start);
      if (have - start < frame) break;
      if (!WriteAll(fd, buffer.get() + start, frame)) return;
      start += frame;
    }
    std::memmove(buffer.get(), buffer.get() + start, have - start);
    have -= start;
    if (have >= 4 && 4 + GetU32(buffer.get()) > capacity) {
      capacity = 4 + GetU32(buffer.get());
      std::unique_ptr<char[]> larger(new char[capacity]);
      std::memcpy(larger.get(), buffer.get(), have);
      buffer = std::move(larger);
    }
  }
}

void SequentialRoundTrips(int fd, const Workload& work) {
  const std::string frame = MakeFrame(kSmallBody);
  std::string answer(frame.size(), '\0');
  std::vector<double> samples;
  samples.reserve(static_cast<size_t>(work.sequentialRoundTrips));
  for (int i = 0; i < work.sequentialRoundTrips; ++i) {
    const Clock::time_point start = Clock::now();
    if (!WriteAll(fd, frame.data(), frame.size()) || !ReadAll(fd, &answer[0], answer.size())) return;
    samples.push_back(MicrosecondsSince(start));
  }
  Report("raw.rtt_p50_us", Percentile(samples, 0.50));
  Report("raw.rtt_p99_us", Percentile(samples, 0.99));
}

// Keeps work.inFlight requests outstanding: every answer read sends one more.
// Both sides handle each message as a unit of its own (one write each); the
// client polls, so that neither side can block the other with a full buffer.
void Pipelined(int fd, const Workload& work) {
  const std::string frame = MakeFrame(kSmallBody);
  const Clock::time_point start = Clock::now();
  int owed = work.inFlight;  // requests to write now
  int sent = 0;
  int answered = 0;
  std::string buffer(256 * 1024, '\0');
  size_t partial = 0;  // bytes of a partly read answer
  while (answered < work.pipelinedAnswers) {
    pollfd watch{fd, static_cast<short>(POLLIN | (owed > 0 ? POLLOUT : 0)), 0};
    if (::poll(&watch, 1, -1) < 0 && errno != EINTR) return;
    while (owed > 0 && (watch.revents & POLLOUT) != 0) {
      const ssize_t n = ::send(fd, frame.data(), frame.size(), MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n != static_cast<ssize_t>(frame.size())) return;  // small frames go whole
      --owed;
      ++sent;
    }
    if ((watch.revents & POLLIN) == 0) continue;
    const ssize_t n = ::recv(fd, &buffer[0], buffer.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n <= 0) return;
    partial += static_cast<size_t>(n);
    const int complete = static_cast<int>(partial / frame.size());
    partial %= frame.size();
    answered += complete;
    owed += std::min(complete, work.pipelinedAnswers - sent - owed);
  }
  const double seconds = MicrosecondsSince(start) / 1e6;
  Report("raw.pipelined_per_s", answered / seconds);
}

void Echo(int fd, size_t size, int repeats, const char* key) {
  const std::string frame = MakeFrame(size);
  std::string answer(frame.size(), '\0');
  std::vector<double> samples;
  for (int i = 0; i < repeats; ++i) {
    const Clock::time_point start = Clock::now();
    if (!WriteAll(fd, frame.data(), frame.size()) || !ReadAll(fd, &answer[0], answer.size())) return;
    samples.push_back(MicrosecondsSince(start));
  }
  Report(key, MegabytesPerSecond(size, Percentile(samples, 0.5)));
}

}  // namespace

int RunRawSocketBaseline(const Workload& work) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    std::perror("socketpair");
    return 1;
  }
  const pid_t child = ::fork();
  if (child < 0) {
    std::perror("fork");
    return 1;
  }
  if (child == 0) {
    ::close(fds[0]);
    RunEcho(fds[1]);
    ::_exit(0);
  }
  ::close(fds[1]);
  SequentialRoundTrips(fds[0], work);
  Pipelined(fds[0], work);
  Echo(fds[0], kOneMiB, work.largeEchoRepeats, "raw.echo_1mib_mb_s");
  Echo(fds[0], kSixteenMiB, std::max(1, work.largeEchoRepeats / 4), "raw.echo_16mib_mb_s");
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return 0;
}

}  // namespace requestbench
