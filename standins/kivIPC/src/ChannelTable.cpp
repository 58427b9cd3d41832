/*
 * Keeps the process-wide state in function-local statics, each built on first use, and looks
 * channels up under the table's mutex.
 */
#include "standins/kivIPC/src/ChannelTable.h"

namespace kivipc {

ChannelTable& Channels() {
  static ChannelTable* table = new ChannelTable;
  return *table;
}

std::shared_ptr<ChannelEnd> FindChannel(KivChannel handle) {
  if (handle == 0) return nullptr;
  ChannelTable& table = Channels();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.channels.find(handle);
  // The shared_ptr is copied while the lock is held, so the caller's channel survives its removal
  // from the map.
  return it == table.channels.end() ? nullptr : it->second;
}

ChannelTestSettings& TestSettings() {
  static ChannelTestSettings settings;
  return settings;
}

std::atomic<bool>& OpenFailureReported() {
  static std::atomic<bool> reported{false};
  return reported;
}

}  // namespace kivipc
