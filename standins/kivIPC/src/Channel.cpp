// The channel's life, the same on every platform: the wake signal, the I/O
// thread and what ends it, and the release of both with the connection. The
// platform's part is in ChannelUnix.cpp and ChannelWin32.cpp.
#include "standins/kivIPC/src/Channel.h"

#include <utility>

namespace kivipc {

std::shared_ptr<Channel> Channel::Start(Connection connection, size_t receiveLimit,
                                        int32_t firstRequestId) {
  WakeSignal wake{};
  if (!OpenWakeSignal(wake)) {
    CloseConnection(connection);
    return nullptr;
  }
  std::unique_ptr<Channel> owned;
  try {
    owned.reset(new Channel(connection, wake, receiveLimit, firstRequestId));
  } catch (...) {
    CloseConnection(connection);
    CloseWakeSignal(wake);
    return nullptr;
  }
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

Channel::Channel(Connection connection, WakeSignal wake, size_t receiveLimit,
                 int32_t firstRequestId)
    : state_(receiveLimit, firstRequestId), connection_(connection), wake_(wake) {}

Channel::~Channel() {
  Shutdown();
  CloseConnection(connection_);
  CloseWakeSignal(wake_);
}

bool Channel::Serve(std::string& reason) {
  try {
    return MoveBytes(reason);
  } catch (...) {
    reason = "out of memory";
    return true;
  }
}

void Channel::Shutdown() {
  Close();
  if (io_.joinable() && io_.get_id() != std::this_thread::get_id()) io_.join();
}

}  // namespace kivipc
