// The channel's life, the same on every platform: the wake and stop signals,
// the I/O thread and what ends it, and the release of them all with the
// connection. The platform's part is in ChannelUnix.cpp and ChannelWin32.cpp.
#include "standins/kivIPC/src/Channel.h"

#include "standins/kivIPC/src/PacketBlocks.h"

#include <utility>

namespace kivipc {

std::shared_ptr<Channel> Channel::Start(Connection connection, size_t receiveLimit,
                                        int32_t firstRequestId) {
  WakeSignal wake{};
  WakeSignal stop{};
  if (!OpenWakeSignal(wake)) {
    CloseConnection(connection);
    return nullptr;
  }
  if (!OpenWakeSignal(stop)) {
    CloseConnection(connection);
    CloseWakeSignal(wake);
    return nullptr;
  }
  std::unique_ptr<Channel> owned;
  try {
    owned.reset(new Channel(connection, wake, stop, receiveLimit, firstRequestId));
  } catch (...) {
    CloseConnection(connection);
    CloseWakeSignal(wake);
    CloseWakeSignal(stop);
    return nullptr;
  }
  if (!owned->pendingRead_) return nullptr;
  // From here on the channel owns both, and its destructor closes them: if the
  // shared pointer cannot be made, `owned` still holds the channel.
  try {
    std::shared_ptr<Channel> channel(std::move(owned));
    channel->io_ = std::thread(&Channel::Run, channel.get());
    return channel;
  } catch (...) {
    return nullptr;
  }
}

Channel::Channel(Connection connection, WakeSignal wake, WakeSignal stop, size_t receiveLimit,
                 int32_t firstRequestId)
    : state_(receiveLimit, firstRequestId),
      connection_(connection),
      wake_(wake),
      stop_(stop),
      pendingRead_(NewPendingRead()) {
  PacketBlockCache::AddUser();
}

Channel::~Channel() {
  Shutdown();
  pendingRead_.reset();
  CloseConnection(connection_);
  CloseWakeSignal(wake_);
  CloseWakeSignal(stop_);
  PacketBlockCache::RemoveUser();
}

bool Channel::Serve(std::string& reason) {
  try {
    return WriteQueued(reason);
  } catch (...) {
    reason = "out of memory";
    return true;
  }
}

bool Channel::Receive(ChannelClock::time_point deadline, bool unlimited,
                      std::vector<SharePacket*>& packets, std::string& reason) {
  try {
    return ReadPackets(deadline, unlimited, packets, reason);
  } catch (...) {
    reason = "out of memory";
    return false;
  }
}

void Channel::ConnectionLost() {
  Wake();  // the I/O thread ends
  StopReading();
}

void Channel::Shutdown() {
  Close();
  if (io_.joinable() && io_.get_id() != std::this_thread::get_id()) io_.join();
}

}  // namespace kivipc
