// The raw baselines: a client and a store-and-forward echo in two processes over
// a Unix domain socket, with the same 4-byte length framing and send buffers as
// the channel, and nothing else on the path.
#include "benchmarks/request/RawSocketBaseline.h"

#include "benchmarks/request/RawFraming.h"
#include "standins/kivIPC/src/Endpoint.h"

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

// The echo: reads what is there and sends back each frame with one write once
// it has all of it (store and forward), straight from its read buffer.
void RunEcho(int fd) {
  EchoBuffer buffer;
  for (;;) {
    size_t room = 0;
    char* space = buffer.Space(room);
    const ssize_t n = ::read(fd, space, room);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    if (!buffer.Received(static_cast<size_t>(n), [fd](const char* data, size_t size) {
          return WriteAll(fd, data, size);
        })) {
      return;
    }
  }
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

}  // namespace

int RunRawSocketBaseline(const Workload& work, Measures measures) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    std::perror("socketpair");
    return 1;
  }
  kivipc::SizeSendBufferForLargeFrames(fds[0]);
  kivipc::SizeSendBufferForLargeFrames(fds[1]);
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
  const int fd = fds[0];
  const auto writeAll = [fd](const char* data, size_t size) { return WriteAll(fd, data, size); };
  const auto readAll = [fd](char* data, size_t size) { return ReadAll(fd, data, size); };
  if (measures == Measures::RoundTrips) {
    RunSequentialRoundTrips(work, writeAll, readAll);
    Pipelined(fd, work);
  } else {
    RunLargeEchoes(work, writeAll, readAll);
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return 0;
}

}  // namespace requestbench
