// The process's quota of USER objects: windows and timers count against it,
// as on Windows, where it is 10,000 by default.
#include <windows.h>
#include "platform_test_hooks.h"
#include "PlatformState.h"

#include <atomic>

namespace winapi {
namespace {

std::atomic<size_t> inUse{0};
std::atomic<size_t> limit{kUserObjectLimit};

}  // namespace

bool TakeUserObject() {
  size_t current = inUse.load();
  do {
    if (current >= limit.load()) {
      SetLastError(ERROR_NO_MORE_USER_HANDLES);
      return false;
    }
  } while (!inUse.compare_exchange_weak(current, current + 1));
  return true;
}

void ReleaseUserObjects(size_t count) { inUse.fetch_sub(count); }

}  // namespace winapi

extern "C" size_t WinapiSetUserObjectLimit(size_t newLimit) {
  return winapi::limit.exchange(newLimit != 0 ? newLimit : winapi::kUserObjectLimit);
}

extern "C" size_t WinapiUserObjectCount(void) { return winapi::inUse.load(); }
