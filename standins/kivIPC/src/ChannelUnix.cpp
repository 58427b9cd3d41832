// The channel's I/O thread on Unix: poll on the socket and an eventfd.
#include "standins/kivIPC/src/Channel.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kivipc {
namespace {

constexpr size_t kReadChunk = 64 * 1024;

std::string Errno(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

}  // namespace

bool Channel::OpenWakeSignal(WakeSignal& wake) {
  wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return wake >= 0;
}

void Channel::CloseWakeSignal(WakeSignal wake) { ::close(wake); }

void Channel::CloseConnection(Connection socketFd) { ::close(socketFd); }

void Channel::Wake() {
  const uint64_t one = 1;
  // Fails only when the counter is saturated, which still wakes the poll.
  [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
}

ImmediateWriter* Channel::ImmediateWriterOrNull() { return this; }

size_t Channel::WriteNow(const char* data, size_t size) {
  for (;;) {
    const ssize_t n = ::send(connection_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return 0;
  }
}

void Channel::Run() {
  std::string reason;
  if (Serve(reason)) state_.Lose(reason);
  // Let the peer see the end at once; the descriptor itself lives until destruction.
  ::shutdown(connection_, SHUT_RDWR);
}

bool Channel::MoveBytes(std::string& reason) {
  std::unique_ptr<char[]> chunk(new char[kReadChunk]);
  for (;;) {
    if (state_.Closed()) return false;
    const char* out = nullptr;
    size_t outSize = 0;
    const bool wantWrite = state_.NextToWrite(out, outSize);
    const bool wantRead = state_.ReadingAllowed();
    // While reading is held back and nothing is to be written, the socket stays
    // out of the poll: a hang-up would otherwise be reported again and again.
    const short wanted = static_cast<short>((wantRead ? POLLIN : 0) | (wantWrite ? POLLOUT : 0));
    pollfd fds[2] = {{wanted != 0 ? connection_ : -1, wanted, 0}, {wake_, POLLIN, 0}};
    const uint32_t waitMs = state_.IdleWaitMs();
    const int timeout = waitMs == 0xFFFFFFFFu ? -1 : static_cast<int>(waitMs);
    if (::poll(fds, 2, timeout) < 0) {
      if (errno == EINTR) continue;
      reason = Errno("poll failed", errno);
      return true;
    }
    if (fds[1].revents != 0) {
      uint64_t count = 0;
      [[maybe_unused]] ssize_t n = ::read(wake_, &count, sizeof count);
    }
    const short events = fds[0].revents;
    // Writes what the socket takes now. A hang-up or error is tried too, so
    // that a send reports it while reading is held back.
    while ((events & (POLLOUT | POLLHUP | POLLERR)) != 0 && wantWrite &&
           state_.NextToWrite(out, outSize)) {
      const ssize_t n = ::send(connection_, out, outSize, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) {
        state_.Written(static_cast<size_t>(n));
        continue;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      if (errno != EPIPE && errno != ECONNRESET) {
        reason = Errno("write to the peer failed", errno);
        return true;
      }
      // The peer has gone, but what it sent before it left may still be waiting
      // to be read: stop sending and let the reads reach the end of the stream.
      state_.StopWriting();
      break;
    }
    if (!wantRead || (events & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    const ssize_t n = ::recv(connection_, chunk.get(), kReadChunk, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      reason = errno == ECONNRESET ? std::string() : Errno("read from the peer failed", errno);
      return true;
    }
    if (n == 0) {
      reason = state_.EndOfStream();
      return true;
    }
    if (!state_.Received(chunk.get(), static_cast<size_t>(n), reason)) return true;
  }
}

}  // namespace kivipc
