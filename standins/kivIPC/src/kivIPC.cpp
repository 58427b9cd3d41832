// The C interface of kivIPC over Channel. Handles are small integers, never 0 and
// never reused within a process; each operation looks its channel up under the
// table's lock and works on a shared reference, so ChannelDestroy on one thread
// cannot free a channel that another thread is still using. No exception leaves
// these functions: a failure is reported by the result.
#define KIVIPC_BUILDING
#include "kivIPC.h"

#include "standins/kivIPC/src/Channel.h"
#include "standins/kivIPC/src/ChannelTable.h"
#include "standins/kivIPC/src/Loopback.h"
#include "standins/kivIPC/src/PacketBlocks.h"
#if defined(_WIN32)
#include "standins/kivIPC/src/EndpointWin32.h"
#else
#include "standins/kivIPC/src/Endpoint.h"
#endif

#include <windows.h>

#include <memory>
#include <mutex>
#include <string>

namespace {

void Report(const std::string& text) {
  const std::string line = "kivIPC: " + text;
  OutputDebugStringA(line.c_str());
}

// A module that finds no channel tries again with each request: only the
// first failure is reported, until a channel opens.
void ReportOpenFailure(const std::string& text) {
  if (!kivipc::OpenFailureReported().exchange(true)) Report(text);
}

// A connection to kiv-peer at the endpoint the environment selects; null
// when there is none (reported as ReportOpenFailure says).
std::shared_ptr<kivipc::ChannelEnd> OpenConnection(size_t receiveLimit, int32_t firstRequestId) {
  const kivipc::Endpoint endpoint = kivipc::ResolveEndpoint();
  kivipc::Connection connection{};
  std::string error;
  switch (kivipc::ConnectEndpoint(endpoint, connection, error)) {
    case kivipc::ConnectResult::NoPeer:
      ReportOpenFailure("no destination at " + endpoint.path + " (" + error +
                        "); the channel is not opened and requests are not sent");
      return nullptr;
    case kivipc::ConnectResult::Failed:
      ReportOpenFailure("cannot open a channel: " + error);
      return nullptr;
    case kivipc::ConnectResult::Connected:
      break;
  }
  std::shared_ptr<kivipc::Channel> channel =
      kivipc::Channel::Start(connection, receiveLimit, firstRequestId);
  if (!channel) ReportOpenFailure("cannot open a channel: no resources for its I/O thread");
  return channel;
}

// The channel's handle, or 0 when every handle has been used.
KivChannel Register(std::shared_ptr<kivipc::ChannelEnd> channel) {
  kivipc::ChannelTable& table = kivipc::Channels();
  std::lock_guard<std::mutex> lock(table.mutex);
  if (table.next == 0) return 0;
  const KivChannel handle = table.next;
  table.channels.emplace(handle, std::move(channel));
  ++table.next;
  return handle;
}

}  // namespace

extern "C" {

KIVIPC_API KivChannel ChannelCreate(int32_t /*mode*/) {
  try {
    // The test hooks' settings; 0 stands for the defaults (a first id of 0 is 1).
    const uint32_t limit = kivipc::TestSettings().receiveLimit.load();
    const size_t receiveLimit = limit != 0 ? limit : KIV_IPC_MAX_RECEIVE_BACKLOG;
    const int32_t firstRequestId = kivipc::TestSettings().firstRequestId.load();
    std::shared_ptr<kivipc::ChannelEnd> channel =
        kivipc::LoopbackSelected() ? kivipc::ConnectLoopback(receiveLimit, firstRequestId)
                                   : OpenConnection(receiveLimit, firstRequestId);
    const KivChannel handle = channel ? Register(std::move(channel)) : 0;
    if (handle != 0) kivipc::OpenFailureReported().store(false);
    return handle;
  } catch (...) {
    return 0;
  }
}

KIVIPC_API int32_t ChannelSendRequest(KivChannel handle, const char* destApp, const void* data,
                                      int32_t length) {
  try {
    std::shared_ptr<kivipc::ChannelEnd> channel = kivipc::FindChannel(handle);
    return channel ? channel->SendRequest(destApp, data, length) : 0;
  } catch (...) {
    return 0;
  }
}

KIVIPC_API int32_t ChannelWaitForEvent(KivChannel handle, uint32_t timeoutMs) {
  try {
    std::shared_ptr<kivipc::ChannelEnd> channel = kivipc::FindChannel(handle);
    return channel ? channel->WaitForEvent(timeoutMs) : KIV_EVENT_NONE;
  } catch (...) {
    return KIV_EVENT_NONE;
  }
}

KIVIPC_API SharePacket* ChannelGetRecvPacket(KivChannel handle) {
  try {
    std::shared_ptr<kivipc::ChannelEnd> channel = kivipc::FindChannel(handle);
    return channel ? channel->TakePacket() : nullptr;
  } catch (...) {
    return nullptr;
  }
}

KIVIPC_API void DestroySharePacket(SharePacket* packet) { kivipc::ReleasePacketBlock(packet); }

KIVIPC_API bool ChannelGetDisconnect(KivChannel handle, void* /*record*/) {
  try {
    std::shared_ptr<kivipc::ChannelEnd> channel = kivipc::FindChannel(handle);
    return channel && channel->Disconnected();
  } catch (...) {
    return false;
  }
}

KIVIPC_API int32_t ChannelClose(KivChannel handle) {
  try {
    std::shared_ptr<kivipc::ChannelEnd> channel = kivipc::FindChannel(handle);
    if (!channel) return 0;
    channel->Close();
    return 1;
  } catch (...) {
    return 0;
  }
}

KIVIPC_API int32_t ChannelDestroy(KivChannel handle) {
  try {
    std::shared_ptr<kivipc::ChannelEnd> channel;
    {
      kivipc::ChannelTable& table = kivipc::Channels();
      std::lock_guard<std::mutex> lock(table.mutex);
      auto it = table.channels.find(handle);
      if (it == table.channels.end()) return 0;
      channel = std::move(it->second);
      table.channels.erase(it);
    }
    channel->Shutdown();
    return 1;
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
