// The channel's I/O on Unix: a waiter polls the socket and the stop eventfd
// and reads; the I/O thread polls the socket for room to write and its wake
// eventfd.
#include "standins/kivIPC/src/Channel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace kivipc {
namespace {

std::string Errno(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

// poll's time limit until `deadline`, rounded up to whole milliseconds.
int PollTimeout(ChannelClock::time_point deadline, bool unlimited) {
  if (unlimited) return -1;
  const auto left = deadline - ChannelClock::now();
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

}  // namespace

// A socket needs nothing beyond the PacketReader between two reads.
struct PendingRead {};

void PendingReadDeleter::operator()(PendingRead* read) const { delete read; }

PendingRead* Channel::NewPendingRead() { return new (std::nothrow) PendingRead; }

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

// The stop signal is never reset: every later poll of a waiter returns at once.
void Channel::StopReading() {
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(stop_, &one, sizeof one);
}

ImmediateWriter* Channel::ImmediateWriterOrNull() { return this; }

size_t Channel::WriteNow(const Piece* pieces, size_t count) {
  iovec vectors[kMostPieces];
  msghdr message{};
  message.msg_iov = vectors;
  message.msg_iovlen = std::min(count, kMostPieces);
  for (size_t i = 0; i < message.msg_iovlen; ++i) {
    vectors[i].iov_base = const_cast<char*>(pieces[i].data);
    vectors[i].iov_len = pieces[i].size;
  }
  for (;;) {
    const ssize_t n = ::sendmsg(connection_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return 0;
  }
}

void Channel::Run() {
  std::string reason;
  if (Serve(reason)) state_.Lose(reason);
  StopReading();
  // Let the peer see the end at once; the descriptor itself lives until destruction.
  ::shutdown(connection_, SHUT_RDWR);
}

bool Channel::ReadPackets(ChannelClock::time_point deadline, bool unlimited,
                          std::vector<SharePacket*>& packets, std::string& reason) {
  for (;;) {
    pollfd fds[2] = {{connection_, POLLIN, 0}, {stop_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, PollTimeout(deadline, unlimited));
    if (ready < 0) {
      if (errno == EINTR) return true;  // the caller waits on with the time left
      reason = Errno("poll failed", errno);
      return false;
    }
    if (ready == 0 || fds[1].revents != 0) return true;
    char* at = nullptr;
    size_t room = 0;
    reader_.NextBuffer(at, room);
    const ssize_t n = ::recv(connection_, at, room, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      reason = errno == ECONNRESET ? std::string() : Errno("read from the peer failed", errno);
      return false;
    }
    if (n == 0) {
      reason = reader_.EndOfStream();
      return false;
    }
    if (!reader_.Received(static_cast<size_t>(n), packets, reason)) return false;
    if (!packets.empty()) return true;
  }
}

bool Channel::WriteQueued(std::string& reason) {
  for (;;) {
    if (state_.Ended()) return false;
    const char* out = nullptr;
    size_t outSize = 0;
    const bool wantWrite = state_.NextToWrite(out, outSize);
    pollfd fds[2] = {{wantWrite ? connection_ : -1, POLLOUT, 0}, {wake_, POLLIN, 0}};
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
    // Writes what the socket takes now. A hang-up or error is tried too, so
    // that a send reports it.
    while ((fds[0].revents & (POLLOUT | POLLHUP | POLLERR)) != 0 && wantWrite &&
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
  }
}

}  // namespace kivipc
