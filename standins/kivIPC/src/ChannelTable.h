// The process's channels by handle, shared by the C interface (kivIPC.cpp) and
// the test hooks (kivIPCTestHooks.cpp, built only into the test variant of the
// library). Handles are small integers, never 0 and never reused.
#ifndef TAMO_KIVIPC_CHANNELTABLE_H
#define TAMO_KIVIPC_CHANNELTABLE_H

#include "kivIPC.h"
#include "standins/kivIPC/src/ChannelEnd.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace kivipc {

struct ChannelTable {
  std::mutex mutex;
  std::map<KivChannel, std::shared_ptr<ChannelEnd>> channels;
  KivChannel next = 1;
};

// Never destroyed: tearing channels down (joining their threads) from a static
// destructor at exit or unload is unsafe. Channels still open then just end
// with the process.
ChannelTable& Channels();

// The channel of `handle`, shared, or null.
std::shared_ptr<ChannelEnd> FindChannel(KivChannel handle);

// What the test hooks set for channels created from then on; 0: the default.
struct ChannelTestSettings {
  std::atomic<uint32_t> receiveLimit{0};
  std::atomic<int32_t> firstRequestId{0};
};
ChannelTestSettings& TestSettings();

// Whether a failure to open a channel has been reported since the library was
// loaded or a channel last opened.
std::atomic<bool>& OpenFailureReported();

}  // namespace kivipc

#endif
