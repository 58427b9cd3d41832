#include "programs/peer/src/Peer.h"

#include "standins/kivIPC/src/Endpoint.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kReadChunk = 64 * 1024;

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void Complain(uint64_t serial, const std::string& text) {
  std::fprintf(stderr, "kiv-peer: channel %llu: %s\n", static_cast<unsigned long long>(serial),
               text.c_str());
}

}  // namespace

Peer::Peer(LuaHandler& handler, int listenFd, int stopFd)
    : handler_(handler), listenFd_(listenFd), stopFd_(stopFd) {}

Peer::~Peer() {
  for (auto& entry : clients_) {
    if (entry.second.fd >= 0) ::close(entry.second.fd);
  }
}

int Peer::Run() {
  std::vector<pollfd> fds;
  std::vector<uint64_t> serials;
  for (;;) {
    FireDue();
    for (auto& entry : clients_) {
      if (!entry.second.dead) Flush(entry.first, entry.second);
    }
    Reap();

    fds.clear();
    serials.clear();
    fds.push_back({stopFd_, POLLIN, 0});
    fds.push_back({listenFd_, POLLIN, 0});
    for (auto& entry : clients_) {
      const Client& c = entry.second;
      short events = c.closing ? 0 : POLLIN;
      if (c.outOffset < c.out.size()) events |= POLLOUT;
      fds.push_back({c.fd, events, 0});
      serials.push_back(entry.first);
    }
    int timeout = -1;
    if (!schedule_.Empty()) {
      const int64_t wait = schedule_.NextDueMs() - NowMs();
      timeout = wait <= 0 ? 0 : wait > 1000000 ? 1000000 : static_cast<int>(wait);
    }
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
      if (!client.dead && !client.closing && (revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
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
    clients_[serial].fd = fd;
  }
}

void Peer::ReadFrom(uint64_t serial, Client& client) {
  char chunk[kReadChunk];
  const ssize_t n = ::recv(client.fd, chunk, sizeof chunk, 0);
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return;
    Drop(serial, client, errno == ECONNRESET ? std::string() : std::strerror(errno));
    return;
  }
  if (n == 0) {
    Drop(serial, client, client.reader.Buffered() > 0 ? "left in the middle of a frame" : "");
    return;
  }
  client.reader.Append(chunk, static_cast<size_t>(n));
  kivipc::Frame frame;
  std::string error;
  for (;;) {
    switch (client.reader.Next(frame, error)) {
      case kivipc::FrameReader::Status::NeedMore:
        return;
      case kivipc::FrameReader::Status::Error:
        Drop(serial, client, "bad frame: " + error);
        return;
      case kivipc::FrameReader::Status::Frame:
        if (frame.type != kivipc::FrameType::Request) {
          Drop(serial, client, "bad frame: a response where a request was expected");
          return;
        }
        Handle(serial, frame);
        // The handler may have been slow; responses due meanwhile go first.
        break;
    }
  }
}

void Peer::Handle(uint64_t serial, const kivipc::Frame& frame) {
  PeerRequest request;
  request.id = frame.id;
  request.app = frame.app.data();
  request.appLength = frame.app.size();
  request.payload = frame.bytes.data();
  request.payloadLength = frame.bytes.size();
  PeerReply reply;
  std::string error;
  if (!handler_.Call(request, reply, error)) {
    std::fprintf(stderr, "kiv-peer: handle: %s\n", error.c_str());
    return;
  }
  if (!reply.act) return;
  ScheduledResponse response;
  response.dueMs = NowMs() + reply.delayMs;
  response.channel = serial;
  response.id = reply.id;
  response.hasData = reply.hasData;
  response.data = std::move(reply.data);
  response.disconnect = reply.disconnect;
  schedule_.Add(std::move(response));
}

void Peer::FireDue() {
  const int64_t now = NowMs();
  while (!schedule_.Empty() && schedule_.NextDueMs() <= now) {
    ScheduledResponse response = schedule_.Take();
    auto it = clients_.find(response.channel);
    if (it == clients_.end() || it->second.dead || it->second.closing) continue;
    Client& client = it->second;
    if (response.hasData &&
        !kivipc::AppendResponseFrame(client.out, response.id, response.data.data(),
                                     response.data.size())) {
      Complain(response.channel, "response of " + std::to_string(response.data.size()) +
                                     " bytes is larger than a frame may be; not sent");
    }
    if (response.disconnect) client.closing = true;
  }
}

void Peer::Flush(uint64_t serial, Client& client) {
  while (client.outOffset < client.out.size()) {
    const ssize_t n = ::send(client.fd, client.out.data() + client.outOffset,
                             client.out.size() - client.outOffset, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      Drop(serial, client,
           errno == EPIPE || errno == ECONNRESET ? std::string() : std::strerror(errno));
      return;
    }
    client.outOffset += static_cast<size_t>(n);
  }
  client.out.clear();
  client.outOffset = 0;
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
