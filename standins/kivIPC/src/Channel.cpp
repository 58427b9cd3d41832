#include "standins/kivIPC/src/Channel.h"

#include "standins/kivIPC/src/Frame.h"

#include <windows.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kivipc {
namespace {

constexpr size_t kReadChunk = 64 * 1024;
constexpr uint32_t kNoTimeLimit = 0xFFFFFFFFu;  // INFINITE, as on Windows

// A packet and its bytes in one block, given back with free().
SharePacket* NewPacket(int32_t id, const std::string& bytes) {
  void* block = std::malloc(sizeof(SharePacket) + bytes.size() + 1);
  if (block == nullptr) return nullptr;
  auto* packet = static_cast<SharePacket*>(block);
  std::memset(packet, 0, sizeof(SharePacket));
  char* data = reinterpret_cast<char*>(packet + 1);
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  data[bytes.size()] = '\0';
  packet->requestId = id;
  packet->length = static_cast<int32_t>(bytes.size());
  packet->data = data;
  return packet;
}

std::string Errno(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

}  // namespace

std::shared_ptr<Channel> Channel::Start(int socketFd) {
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    ::close(socketFd);
    return nullptr;
  }
  std::shared_ptr<Channel> channel;
  try {
    channel.reset(new Channel(socketFd, wake));
  } catch (...) {
    ::close(socketFd);
    ::close(wake);
    return nullptr;
  }
  try {
    channel->io_ = std::thread(&Channel::Run, channel.get());
  } catch (...) {
    return nullptr;  // the destructor closes both descriptors
  }
  return channel;
}

Channel::Channel(int socketFd, int wakeFd) : socket_(socketFd), wake_(wakeFd) {}

Channel::~Channel() {
  Shutdown();
  for (SharePacket* packet : packets_) std::free(packet);
  ::close(socket_);
  ::close(wake_);
}

void Channel::Shutdown() {
  Close();
  if (io_.joinable() && io_.get_id() != std::this_thread::get_id()) io_.join();
}

void Channel::Wake() {
  const uint64_t one = 1;
  // Fails only when the counter is saturated, which still wakes the poll.
  [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
}

int32_t Channel::SendRequest(const char* destApp, const void* data, int32_t length) {
  if (destApp == nullptr || length < 0 || (data == nullptr && length > 0)) return 0;
  std::string frame;
  try {
    if (!AppendRequestFrame(frame, 0, destApp, std::strlen(destApp), data,
                            static_cast<size_t>(length))) {
      return 0;  // larger than a frame may be
    }
  } catch (...) {
    return 0;
  }
  int32_t id = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || disconnected_ || writeFailed_) return 0;
    if (frame.size() > KIV_IPC_MAX_SEND_QUEUE - queuedBytes_) return 0;
    id = ids_.Next();
    if (id == 0) return 0;
    PatchFrameId(frame, 0, id);
    const size_t size = frame.size();
    try {
      sendQueue_.push_back(std::move(frame));
    } catch (...) {
      return 0;  // the id stays used: ids are never handed out twice
    }
    queuedBytes_ += size;
  }
  Wake();
  return id;
}

int32_t Channel::WaitForEvent(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto ready = [this] {
    return closed_ || unreported_ > 0 || (disconnected_ && !disconnectReported_);
  };
  if (timeoutMs == kNoTimeLimit) {
    events_.wait(lock, ready);
  } else {
    events_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
  }
  if (closed_) return KIV_EVENT_NONE;
  if (unreported_ > 0) {
    --unreported_;
    return KIV_EVENT_PACKET;
  }
  if (disconnected_ && !disconnectReported_) {
    disconnectReported_ = true;
    return KIV_EVENT_DISCONNECT;
  }
  return KIV_EVENT_NONE;
}

SharePacket* Channel::TakePacket() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (packets_.empty()) return nullptr;
  SharePacket* packet = packets_.front();
  packets_.pop_front();
  return packet;
}

bool Channel::Disconnected() {
  std::lock_guard<std::mutex> lock(mutex_);
  return disconnected_;
}

void Channel::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    closed_ = true;
  }
  events_.notify_all();
  Wake();
}

void Channel::Lose(const std::string& reason) {
  // Reported before the disconnect becomes visible, so that the report is out
  // by the time a waiter hears of the disconnect.
  if (!reason.empty()) {
    std::string text = "kivIPC: " + reason + "; connection closed";
    OutputDebugStringA(text.c_str());
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    disconnected_ = true;
    sendQueue_.clear();
    sendOffset_ = 0;
    queuedBytes_ = 0;
  }
  events_.notify_all();
}

bool Channel::WriteQueued(std::string& reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  while (!sendQueue_.empty()) {
    const std::string& front = sendQueue_.front();
    const ssize_t n = ::send(socket_, front.data() + sendOffset_, front.size() - sendOffset_,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      if (errno != EPIPE && errno != ECONNRESET) {
        reason = Errno("write to the peer failed", errno);
        return false;
      }
      // The peer has gone, but what it sent before it left may still be waiting
      // to be read: stop sending and let the reads reach the end of the stream.
      writeFailed_ = true;
      sendQueue_.clear();
      sendOffset_ = 0;
      queuedBytes_ = 0;
      return true;
    }
    sendOffset_ += static_cast<size_t>(n);
    queuedBytes_ -= static_cast<size_t>(n);
    if (sendOffset_ == front.size()) {
      sendQueue_.pop_front();
      sendOffset_ = 0;
    }
  }
  return true;
}

bool Channel::Deliver(int32_t id, const std::string& bytes) {
  SharePacket* packet = NewPacket(id, bytes);
  if (packet == nullptr) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      packets_.push_back(packet);
    } catch (...) {
      std::free(packet);
      return false;
    }
    ++unreported_;
  }
  events_.notify_all();
  return true;
}

void Channel::Run() {
  try {
    Serve();
  } catch (...) {
    Lose("out of memory");
  }
  // Let the peer see the end at once; the descriptor itself lives until destruction.
  ::shutdown(socket_, SHUT_RDWR);
}

void Channel::Serve() {
  FrameReader reader;
  Frame frame;
  std::string error;
  std::unique_ptr<char[]> chunk(new char[kReadChunk]);
  for (;;) {
    bool wantWrite = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_) return;
      wantWrite = queuedBytes_ > 0;
    }
    pollfd fds[2] = {{socket_, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0},
                     {wake_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      Lose(Errno("poll failed", errno));
      return;
    }
    if (fds[1].revents != 0) {
      uint64_t count = 0;
      [[maybe_unused]] ssize_t n = ::read(wake_, &count, sizeof count);
    }
    const short events = fds[0].revents;
    if ((events & POLLOUT) != 0) {
      if (!WriteQueued(error)) {
        Lose(error);
        return;
      }
    }
    if ((events & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    const ssize_t n = ::recv(socket_, chunk.get(), kReadChunk, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      Lose(errno == ECONNRESET ? std::string() : Errno("read from the peer failed", errno));
      return;
    }
    if (n == 0) {
      if (reader.Buffered() > 0) {
        Lose("the peer left in the middle of a frame");
      } else {
        Lose(std::string());
      }
      return;
    }
    reader.Append(chunk.get(), static_cast<size_t>(n));
    for (;;) {
      const FrameReader::Status status = reader.Next(frame, error);
      if (status == FrameReader::Status::NeedMore) break;
      if (status == FrameReader::Status::Error) {
        Lose("bad frame from the peer: " + error);
        return;
      }
      if (frame.type != FrameType::Response) {
        Lose("bad frame from the peer: a request where a response was expected");
        return;
      }
      if (!Deliver(frame.id, frame.bytes)) {
        Lose("out of memory");
        return;
      }
    }
  }
}

}  // namespace kivipc
