// The C interface of kivIPC over Channel. Handles are small integers, never 0 and
// never reused within a process; each operation looks its channel up under the
// table's lock and works on a shared reference, so ChannelDestroy on one thread
// cannot free a channel that another thread is still using. No exception leaves
// these functions: a failure is reported by the result.
#define KIVIPC_BUILDING
#include "kivIPC.h"
#include "kivIPCTestHooks.h"

#include "standins/kivIPC/src/Channel.h"
#if defined(_WIN32)
#include "standins/kivIPC/src/EndpointWin32.h"
#else
#include "standins/kivIPC/src/Endpoint.h"
#endif

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {

struct ChannelTable {
  std::mutex mutex;
  std::map<KivChannel, std::shared_ptr<kivipc::Channel>> channels;
  KivChannel next = 1;
};

// Never destroyed: tearing channels down (joining their threads) from a static
// destructor at exit or unload is unsafe. Channels still open then just end with
// the process.
ChannelTable& Table() {
  static ChannelTable* table = new ChannelTable;
  return *table;
}

std::shared_ptr<kivipc::Channel> Find(KivChannel handle) {
  if (handle == 0) return nullptr;
  ChannelTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.channels.find(handle);
  return it == table.channels.end() ? nullptr : it->second;
}

// The receive limit and the first request id of new channels
// (KivTestSetReceiveLimit, KivTestSetFirstRequestId); 0: the default.
std::atomic<uint32_t> testReceiveLimit{0};
std::atomic<int32_t> testFirstRequestId{0};

void Report(const std::string& text) {
  const std::string line = "kivIPC: " + text;
  OutputDebugStringA(line.c_str());
}

}  // namespace

extern "C" {

KIVIPC_API KivChannel ChannelCreate(int32_t /*mode*/) {
  try {
    const kivipc::Endpoint endpoint = kivipc::ResolveEndpoint();
    kivipc::Connection connection{};
    std::string error;
    switch (kivipc::ConnectEndpoint(endpoint, connection, error)) {
      case kivipc::ConnectResult::NoPeer:
        return 0;
      case kivipc::ConnectResult::Failed:
        Report("cannot open a channel: " + error);
        return 0;
      case kivipc::ConnectResult::Connected:
        break;
    }
    const uint32_t limit = testReceiveLimit.load();
    const int32_t firstId = testFirstRequestId.load();
    std::shared_ptr<kivipc::Channel> channel = kivipc::Channel::Start(
        connection, limit != 0 ? limit : KIV_IPC_MAX_RECEIVE_BACKLOG, firstId != 0 ? firstId : 1);
    if (!channel) {
      Report("cannot open a channel: no resources for its I/O thread");
      return 0;
    }
    ChannelTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    if (table.next == 0) return 0;  // every handle has been used
    const KivChannel handle = table.next;
    table.channels.emplace(handle, channel);
    ++table.next;
    return handle;
  } catch (...) {
    return 0;
  }
}

KIVIPC_API int32_t ChannelSendRequest(KivChannel handle, const char* destApp, const void* data,
                                      int32_t length) {
  try {
    std::shared_ptr<kivipc::Channel> channel = Find(handle);
    return channel ? channel->SendRequest(destApp, data, length) : 0;
  } catch (...) {
    return 0;
  }
}

KIVIPC_API int32_t ChannelWaitForEvent(KivChannel handle, uint32_t timeoutMs) {
  try {
    std::shared_ptr<kivipc::Channel> channel = Find(handle);
    return channel ? channel->WaitForEvent(timeoutMs) : KIV_EVENT_NONE;
  } catch (...) {
    return KIV_EVENT_NONE;
  }
}

KIVIPC_API SharePacket* ChannelGetRecvPacket(KivChannel handle) {
  try {
    std::shared_ptr<kivipc::Channel> channel = Find(handle);
    return channel ? channel->TakePacket() : nullptr;
  } catch (...) {
    return nullptr;
  }
}

KIVIPC_API void DestroySharePacket(SharePacket* packet) { std::free(packet); }

KIVIPC_API bool ChannelGetDisconnect(KivChannel handle, void* /*record*/) {
  try {
    std::shared_ptr<kivipc::Channel> channel = Find(handle);
    return channel && channel->Disconnected();
  } catch (...) {
    return false;
  }
}

KIVIPC_API int32_t ChannelClose(KivChannel handle) {
  try {
    std::shared_ptr<kivipc::Channel> channel = Find(handle);
    if (!channel) return 0;
    channel->Close();
    return 1;
  } catch (...) {
    return 0;
  }
}

KIVIPC_API int32_t ChannelDestroy(KivChannel handle) {
  try {
    std::shared_ptr<kivipc::Channel> channel;
    {
      ChannelTable& table = Table();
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

KIVIPC_API void KivTestSetReceiveLimit(uint32_t bytes) { testReceiveLimit.store(bytes); }

KIVIPC_API void KivTestSetFirstRequestId(int32_t id) { testFirstRequestId.store(id); }

KIVIPC_API bool KivTestReceiveBacklog(KivChannel handle, uint64_t* bytes, bool* heldBack) {
  try {
    std::shared_ptr<kivipc::Channel> channel = Find(handle);
    if (!channel) return false;
    if (bytes != nullptr) *bytes = channel->State().UndeliveredBytes();
    if (heldBack != nullptr) *heldBack = channel->State().ReadingHeldBack();
    return true;
  } catch (...) {
    return false;
  }
}

KIVIPC_API bool KivTestIoPasses(KivChannel handle, uint64_t* passes) {
  try {
    std::shared_ptr<kivipc::Channel> channel = Find(handle);
    if (!channel || passes == nullptr) return false;
    *passes = channel->State().IoPasses();
    return true;
  } catch (...) {
    return false;
  }
}

KIVIPC_API bool KivTestAwaitReadingHeldBack(KivChannel handle, uint32_t timeoutMs) {
  try {
    std::shared_ptr<kivipc::Channel> channel = Find(handle);
    return channel && channel->State().AwaitReadingHeldBack(timeoutMs);
  } catch (...) {
    return false;
  }
}

}  // extern "C"
