#include "module/PayloadLease.h"

#include "ipc/IPCManager.h"

#include <deque>

namespace {

// One buffer a nesting depth; a deque keeps the outer buffers in place when
// it grows.
std::deque<std::string>& Buffers() {
  static std::deque<std::string> buffers;
  return buffers;
}

size_t depth = 0;  // leases alive: they hold buffers 0 .. depth - 1

std::string& NextBuffer() {
  std::deque<std::string>& buffers = Buffers();
  if (buffers.size() == depth) buffers.emplace_back();
  return buffers[depth++];  // emptied by the lease before
}

}  // namespace

PayloadLease::PayloadLease() : text(NextBuffer()) {}

PayloadLease::~PayloadLease() {
  text.clear();
  --depth;
  // Sent nothing, or nothing else is pending: no answer will run a tick.
  if (IPCManager::Instance().GetPendingCount() == 0) FreeSpare();
}

void PayloadLease::FreeSpare() noexcept {
  std::deque<std::string>& buffers = Buffers();
  for (size_t i = depth; i < buffers.size(); ++i) {
    if (buffers[i].capacity() > kKeptCapacity) std::string().swap(buffers[i]);
  }
}
