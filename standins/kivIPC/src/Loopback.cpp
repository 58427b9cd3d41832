#define KIVIPC_BUILDING
#include "kivIPCLoopback.h"

#include "standins/kivIPC/src/Loopback.h"
#include "standins/kivIPC/src/PacketBlocks.h"
#include "standins/kivIPC/src/PacketReader.h"
#include "standins/kivIPC/src/Waiting.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

namespace kivipc {
namespace {

constexpr uint32_t kNoTimeLimit = 0xFFFFFFFFu;
// What the link holds, each way, of the bytes that the other end has not read,
// as a socket's buffers would: the rest of the channel's frames waits in its
// send queue, which the peer's reads move on; a peer's write waits for room.
constexpr size_t kLinkCapacity = 256 * 1024;

// Bytes written to one end and not yet read from it.
struct Stream {
  std::string bytes;
  size_t offset = 0;  // bytes already read

  size_t Available() const { return bytes.size() - offset; }
  size_t Read(char* to, size_t room) {
    const size_t n = std::min(room, Available());
    std::memcpy(to, bytes.data() + offset, n);
    offset += n;
    if (offset == bytes.size()) {
      bytes.clear();
      offset = 0;
    } else if (offset > bytes.size() / 2) {
      bytes.erase(0, offset);
      offset = 0;
    }
    return n;
  }
};

}  // namespace

class LoopbackChannel;

// Both ends meet here, under mutex.
struct LinkState {
  // Moves the frames the channel has queued into toPeer as room allows; the
  // peer's reads call it, as a socket's I/O thread would write. Not under
  // mutex. Null once the channel has gone.
  std::weak_ptr<LoopbackChannel> channel;
  std::mutex mutex;
  std::condition_variable changed;
  Stream toPeer;
  Stream toChannel;
  bool channelClosed = false;  // the channel reads and writes no more
  bool peerClosed = false;

  // After a change, under the mutex.
  void Changed() {
    changed.notify_all();
    NoteWaitersChange();
  }
};

namespace {

struct LoopbackEndpoint {
  std::mutex mutex;
  std::condition_variable changed;
  bool listening = false;
  std::deque<std::shared_ptr<LinkState>> connected;  // not yet accepted
};

// Never destroyed, as the channel table.
LoopbackEndpoint& TheEndpoint() {
  static LoopbackEndpoint* endpoint = new LoopbackEndpoint();
  return *endpoint;
}

ChannelClock::time_point DeadlineIn(uint32_t timeoutMs) {
  return ChannelClock::now() +
         std::chrono::milliseconds(timeoutMs == kNoTimeLimit ? 0 : timeoutMs);
}

}  // namespace

class LoopbackChannel : public ChannelEnd, private ImmediateWriter, private Receiver {
 public:
  LoopbackChannel(std::shared_ptr<LinkState> link, size_t receiveLimit, int32_t firstRequestId)
      : state_(receiveLimit, firstRequestId, false), link_(std::move(link)) {
    PacketBlockCache::AddUser();  // its large packets' blocks are kept, as a socket channel's
  }
  ~LoopbackChannel() override {
    Close();
    PacketBlockCache::RemoveUser();
  }

  int32_t SendRequest(const char* destApp, const void* data, int32_t length) override {
    // The link takes at most kLinkCapacity: the rest of a larger frame waits
    // in the queue, which the peer may have read dry meanwhile, so the sender
    // moves it on itself as the I/O thread would.
    bool wake = false;
    const int32_t id = state_.SendRequest(destApp, data, length, this, wake);
    if (wake) WriteQueued();
    return id;
  }
  int32_t WaitForEvent(uint32_t timeoutMs) override {
    return state_.WaitForEvent(timeoutMs, this);
  }
  SharePacket* TakePacket() override {
    bool wake = false;
    SharePacket* packet = state_.TakePacket(this, wake);
    if (wake) WriteQueued();
    return packet;
  }
  bool Disconnected() override { return state_.Disconnected(); }
  void Close() override {
    if (!state_.Close()) return;
    EndLink();
  }
  void Shutdown() override { Close(); }
  ChannelState& State() override { return state_; }

  // What the channel queued goes on into the link, as far as it has room: after
  // the peer has read, and after a send or take that queued for the I/O
  // thread. One caller at a time plays that thread.
  void WriteQueued() {
    std::lock_guard<std::mutex> lock(writing_);
    const char* data = nullptr;
    size_t size = 0;
    while (state_.NextToWrite(data, size)) {
      const Piece piece{data, size};
      const size_t n = Append(&piece, 1);
      if (n == 0) return;
      state_.Written(n);
    }
  }

 private:
  // The channel's end of the link closes: the peer reads to the end of what
  // was sent, then finds the end, as a socket's peer does.
  void EndLink() {
    std::lock_guard<std::mutex> lock(link_->mutex);
    link_->channelClosed = true;
    link_->Changed();
  }

  size_t WriteNow(const Piece* pieces, size_t count) override { return Append(pieces, count); }

  // Appends what the link has room for; 0 when it is full or the peer has
  // gone (then, as for a socket whose peer has gone, writing stops).
  size_t Append(const Piece* pieces, size_t count) {
    std::unique_lock<std::mutex> lock(link_->mutex);
    if (link_->peerClosed || link_->channelClosed) {
      lock.unlock();
      state_.StopWriting();
      return 0;
    }
    const size_t held = link_->toPeer.Available();
    size_t room = held < kLinkCapacity ? kLinkCapacity - held : 0;
    size_t total = 0;
    try {
      for (size_t i = 0; i < count && room > 0; ++i) {
        const size_t n = std::min(room, pieces[i].size);
        link_->toPeer.bytes.append(pieces[i].data, n);
        total += n;
        room -= n;
      }
    } catch (...) {
      // What was appended stays; the caller keeps the rest, as after a
      // short write.
    }
    if (total > 0) link_->Changed();
    return total;
  }

  bool Receive(ChannelClock::time_point deadline, bool unlimited,
               std::vector<SharePacket*>& packets, std::string& reason) override {
    try {
      std::unique_lock<std::mutex> lock(link_->mutex);
      for (;;) {
        // For ChannelWaitForEvent, whose limit is soft.
        AwaitUntil(
            lock, link_->changed, deadline, unlimited,
            [this] {
              return link_->channelClosed || link_->peerClosed || link_->toChannel.Available() > 0;
            },
            Deadline::Soft);
        if (link_->channelClosed) return true;
        if (link_->toChannel.Available() == 0) {
          if (!link_->peerClosed) return true;  // the time is up
          reason = reader_.EndOfStream();
          return false;
        }
        char* at = nullptr;
        size_t room = 0;
        reader_.NextBuffer(at, room);
        const bool full = link_->toChannel.Available() >= kLinkCapacity;
        const size_t n = link_->toChannel.Read(at, room);
        if (full) link_->Changed();  // the peer's write may wait for this room
        if (!reader_.Received(n, packets, reason)) return false;
        if (!packets.empty()) return true;
      }
    } catch (...) {
      reason = "out of memory";
      return false;
    }
  }

  void ConnectionLost() override { EndLink(); }

  ChannelState state_;
  std::mutex writing_;  // held by the one who moves the queue into the link
  std::shared_ptr<LinkState> link_;
  PacketReader reader_;  // used by the reading waiter only
};

bool LoopbackSelected() {
  const char* endpoint = std::getenv("KIV_IPC_ENDPOINT");
  return endpoint != nullptr && std::strcmp(endpoint, "loopback:") == 0;
}

std::shared_ptr<ChannelEnd> ConnectLoopback(size_t receiveLimit, int32_t firstRequestId) {
  LoopbackEndpoint& endpoint = TheEndpoint();
  std::lock_guard<std::mutex> lock(endpoint.mutex);
  if (!endpoint.listening) return nullptr;
  auto link = std::make_shared<LinkState>();
  auto channel = std::make_shared<LoopbackChannel>(link, receiveLimit, firstRequestId);
  link->channel = channel;
  endpoint.connected.push_back(std::move(link));
  endpoint.changed.notify_all();
  NoteWaitersChange();
  return channel;
}

}  // namespace kivipc

// What the C interface hands the peer: its share of the link.
struct KivLoopbackLink {
  std::shared_ptr<kivipc::LinkState> state;
};

extern "C" {

KIVIPC_API int32_t KivLoopbackListen(void) {
  kivipc::LoopbackEndpoint& endpoint = kivipc::TheEndpoint();
  std::lock_guard<std::mutex> lock(endpoint.mutex);
  if (endpoint.listening) return 0;
  endpoint.listening = true;
  return 1;
}

KIVIPC_API void KivLoopbackStopListening(void) {
  kivipc::LoopbackEndpoint& endpoint = kivipc::TheEndpoint();
  std::deque<std::shared_ptr<kivipc::LinkState>> unaccepted;
  {
    std::lock_guard<std::mutex> lock(endpoint.mutex);
    endpoint.listening = false;
    unaccepted.swap(endpoint.connected);
    endpoint.changed.notify_all();
    kivipc::NoteWaitersChange();
  }
  // Their channels see the peer leave.
  for (auto& link : unaccepted) {
    std::lock_guard<std::mutex> lock(link->mutex);
    link->peerClosed = true;
    link->Changed();
  }
}

KIVIPC_API KivLoopbackLink* KivLoopbackAccept(uint32_t timeoutMs) {
  try {
    kivipc::LoopbackEndpoint& endpoint = kivipc::TheEndpoint();
    std::unique_lock<std::mutex> lock(endpoint.mutex);
    kivipc::AwaitUntil(lock, endpoint.changed, kivipc::DeadlineIn(timeoutMs),
                       timeoutMs == kivipc::kNoTimeLimit,
                       [&] { return !endpoint.listening || !endpoint.connected.empty(); });
    if (!endpoint.listening || endpoint.connected.empty()) return nullptr;
    auto* link = new KivLoopbackLink{endpoint.connected.front()};
    endpoint.connected.pop_front();
    return link;
  } catch (...) {
    return nullptr;
  }
}

KIVIPC_API int32_t KivLoopbackRead(KivLoopbackLink* link, void* buffer, uint32_t room,
                                   uint32_t timeoutMs) {
  if (link == nullptr || buffer == nullptr || room == 0) return -1;
  kivipc::LinkState& state = *link->state;
  int32_t n = 0;
  {
    std::unique_lock<std::mutex> lock(state.mutex);
    kivipc::AwaitUntil(lock, state.changed, kivipc::DeadlineIn(timeoutMs),
                       timeoutMs == kivipc::kNoTimeLimit,
                       [&] { return state.channelClosed || state.toPeer.Available() > 0; });
    if (state.toPeer.Available() == 0) return state.channelClosed ? -1 : 0;
    const size_t most = std::min<size_t>(room, 0x7FFFFFFF);
    n = static_cast<int32_t>(state.toPeer.Read(static_cast<char*>(buffer), most));
  }
  if (std::shared_ptr<kivipc::LoopbackChannel> channel = state.channel.lock()) {
    channel->WriteQueued();
  }
  return n;
}

KIVIPC_API bool KivLoopbackWrite(KivLoopbackLink* link, const void* data, uint32_t size) {
  if (link == nullptr || (data == nullptr && size > 0)) return false;
  kivipc::LinkState& state = *link->state;
  const char* from = static_cast<const char*>(data);
  size_t left = size;
  try {
    std::unique_lock<std::mutex> lock(state.mutex);
    for (;;) {
      if (state.channelClosed || state.peerClosed) return false;
      const size_t held = state.toChannel.Available();
      const size_t room = held < kivipc::kLinkCapacity ? kivipc::kLinkCapacity - held : 0;
      const size_t n = std::min(left, room);
      if (n > 0) {
        state.toChannel.bytes.append(from, n);
        from += n;
        left -= n;
        state.Changed();
      }
      if (left == 0) return true;
      // The channel reads on as its packets are taken.
      kivipc::AwaitUntil(lock, state.changed, kivipc::DeadlineIn(kivipc::kNoTimeLimit), true, [&] {
        return state.channelClosed || state.peerClosed ||
               state.toChannel.Available() < kivipc::kLinkCapacity;
      });
    }
  } catch (...) {
    return false;
  }
}

KIVIPC_API void KivLoopbackClose(KivLoopbackLink* link) {
  if (link == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(link->state->mutex);
    link->state->peerClosed = true;
    link->state->Changed();
  }
  delete link;
}

}  // extern "C"
