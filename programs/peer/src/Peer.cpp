#include "programs/peer/src/Peer.h"

#include "programs/common/FreedLargeBlocks.h"

#include "standins/kivIPC/src/Endpoint.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace {

// Pieces of output handed to one sendmsg.
constexpr size_t kGatherPieces = 64;

// Sends the pieces with one call: send for one (the cheaper call), sendmsg for more.
ssize_t SendPieces(int fd, const ResponseOutput::Piece* pieces, size_t count) {
  // MSG_NOSIGNAL makes writing to a closed connection fail with EPIPE, which Flush handles,
  // instead of raising SIGPIPE, which by default ends the process.
  if (count == 1) return ::send(fd, pieces[0].data, pieces[0].size, MSG_NOSIGNAL);
  // count may not exceed kGatherPieces; Flush keeps to this by passing that limit to Pending.
  iovec vectors[kGatherPieces];
  for (size_t i = 0; i < count; ++i) {
    vectors[i].iov_base = const_cast<char*>(pieces[i].data);
    vectors[i].iov_len = pieces[i].size;
  }
  msghdr message{};
  message.msg_iov = vectors;
  message.msg_iovlen = count;
  return ::sendmsg(fd, &message, MSG_NOSIGNAL);
}

}  // namespace

Peer::Peer(LuaHandler& handler, int listenFd, int stopFd)
    : core_(handler), listenFd_(listenFd), stopFd_(stopFd) {}

Peer::~Peer() {
  for (auto& entry : clients_) {
    if (entry.second.fd >= 0) ::close(entry.second.fd);
  }
}

int Peer::Run() {
  std::vector<pollfd> fds;
  std::vector<uint64_t> serials;
  for (;;) {
    core_.FireDue([this](uint64_t serial) -> PeerChannel* {
      auto it = clients_.find(serial);
      return it == clients_.end() ? nullptr : &it->second;
    });
    const bool released = core_.ReleaseIdle([this](auto release) {
      for (auto& entry : clients_) release(entry.second);
    });
    if (released) GiveBackFreedBlocks();  // else the allocator keeps them (KeepFreedLargeBlocks)
    for (auto& entry : clients_) {
      Client& client = entry.second;
      if (!client.dead) Flush(entry.first, client);
      std::string reason;
      if (!client.dead && !client.closing && !core_.HandleHeld(entry.first, client, reason)) {
        Drop(entry.first, client, reason);
      }
    }
    Reap();

    fds.clear();
    serials.clear();
    fds.push_back({stopFd_, POLLIN, 0});
    fds.push_back({listenFd_, POLLIN, 0});
    for (auto& entry : clients_) {
      const Client& c = entry.second;
      short events = c.closing || !PeerCore::Reading(c) ? 0 : POLLIN;
      if (!c.output.Empty()) events |= POLLOUT;
      fds.push_back({c.fd, events, 0});
      serials.push_back(entry.first);
    }
    const int timeout = static_cast<int>(core_.MsUntilNextDue());
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "kiv-peer: poll failed: %s\n", std::strerror(errno));
      return 1;
    }
    if (fds[0].revents != 0) return 0;
    if (fds[1].revents != 0) AcceptClients();
    for (size_t i = 0; i < serials.size(); ++i) {
      const short revents = fds[i + 2].revents;
      if (revents == 0) continue;
      auto it = clients_.find(serials[i]);
      if (it == clients_.end() || it->second.dead) continue;
      Client& client = it->second;
      if ((revents & POLLOUT) != 0) Flush(it->first, client);
      if (!client.dead && !client.closing && PeerCore::Reading(client) &&
          (revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        ReadFrom(it->first, client);
      }
    }
    Reap();
  }
}

void Peer::AcceptClients() {
  for (;;) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        std::fprintf(stderr, "kiv-peer: accept failed: %s\n", std::strerror(errno));
      }
      return;
    }
    const uint64_t serial = nextSerial_++;
    std::string error;
    if (!kivipc::PeerIsSameUser(fd, error)) {
      Complain(serial, error + "; connection refused");
      ::close(fd);
      continue;
    }
    kivipc::SizeSendBufferForLargeFrames(fd);
    clients_[serial].fd = fd;
  }
}

void Peer::ReadFrom(uint64_t serial, Client& client) {
  size_t room = 0;
  char* space = client.reader.Space(room);
  // One recv per wakeup is enough: poll reports the descriptor again while bytes remain, and other
  // clients get their turn.
  const ssize_t n = ::recv(client.fd, space, room, 0);
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return;
    Drop(serial, client, errno == ECONNRESET ? std::string() : std::strerror(errno));
    return;
  }
  if (n == 0) {
    Drop(serial, client, client.reader.Buffered() > 0 ? "left in the middle of a frame" : "");
    return;
  }
  std::string reason;
  if (!core_.Received(serial, client, static_cast<size_t>(n), reason)) {
    Drop(serial, client, reason);
  }
}

void Peer::Flush(uint64_t serial, Client& client) {
  ResponseOutput::Piece pieces[kGatherPieces];
  while (!client.output.Empty()) {
    const ssize_t n =
        SendPieces(client.fd, pieces, client.output.Pending(pieces, kGatherPieces));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      Drop(serial, client,
           errno == EPIPE || errno == ECONNRESET ? std::string() : std::strerror(errno));
      return;
    }
    // After a short write the next round asks Pending for what is left.
    client.output.Wrote(static_cast<size_t>(n));
  }
  // Reached only with the output empty, so a closing client's last response is written before the
  // connection goes.
  if (client.closing) Drop(serial, client, "");
}

void Peer::Drop(uint64_t serial, Client& client, const std::string& reason) {
  if (!reason.empty()) Complain(serial, reason + "; connection closed");
  client.dead = true;
}

void Peer::Reap() {
  for (auto it = clients_.begin(); it != clients_.end();) {
    if (it->second.dead) {
      ::close(it->second.fd);
      it = clients_.erase(it);
    } else {
      ++it;
    }
  }
}
