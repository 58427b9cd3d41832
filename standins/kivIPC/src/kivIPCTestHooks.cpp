// The test hooks of the channel stand-in (kivIPCTestHooks.h). They are built
// only into kivIPC_testing, the library the tests link; the kivIPC that is
// shipped exports the channel interface alone.
#define KIVIPC_BUILDING
#include "kivIPCTestHooks.h"

#include "standins/kivIPC/src/ChannelTable.h"
#include "standins/kivIPC/src/PacketBlocks.h"

extern "C" {

// Lets tests adjust the settings a new channel starts with and look into the I/O state of a live
// one. The two setters store into the shared TestSettings, which ChannelCreate loads while it
// opens a channel, so they must be called before that. The probes that take a handle find the
// channel through FindChannel and hold a shared reference until they return; an unknown handle or
// an exception gives false.
KIVIPC_API void KivTestSetReceiveLimit(uint32_t bytes) {
  kivipc::TestSettings().receiveLimit.store(bytes);
}

KIVIPC_API void KivTestSetFirstRequestId(int32_t id) {
  kivipc::TestSettings().firstRequestId.store(id);
}

KIVIPC_API void KivTestForgetOpenFailureReport(void) { kivipc::OpenFailureReported().store(false); }

KIVIPC_API bool KivTestReceiveBacklog(KivChannel handle, uint64_t* bytes, bool* heldBack) {
  try {
    std::shared_ptr<kivipc::ChannelEnd> channel = kivipc::FindChannel(handle);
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
    std::shared_ptr<kivipc::ChannelEnd> channel = kivipc::FindChannel(handle);
    if (!channel || passes == nullptr) return false;
    *passes = channel->State().IoPasses();
    return true;
  } catch (...) {
    return false;
  }
}

KIVIPC_API bool KivTestAwaitReadingHeldBack(KivChannel handle, uint32_t timeoutMs) {
  try {
    std::shared_ptr<kivipc::ChannelEnd> channel = kivipc::FindChannel(handle);
    return channel && channel->State().AwaitReadingHeldBack(timeoutMs);
  } catch (...) {
    return false;
  }
}

KIVIPC_API bool KivTestSpareFrameBytes(KivChannel handle, uint64_t* bytes) {
  try {
    std::shared_ptr<kivipc::ChannelEnd> channel = kivipc::FindChannel(handle);
    if (!channel || bytes == nullptr) return false;
    *bytes = channel->State().SpareFrameBytes();
    return true;
  } catch (...) {
    return false;
  }
}

KIVIPC_API void KivTestPacketCache(uint64_t* blocks, uint64_t* bytes) {
  uint64_t count = 0, total = 0;
  kivipc::PacketBlockCache::Contents(count, total);
  if (blocks != nullptr) *blocks = count;
  if (bytes != nullptr) *bytes = total;
}

}  // extern "C"
