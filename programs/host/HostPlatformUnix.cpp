#include "programs/host/HostPlatform.h"

#include <virtual_time.h>

#include <cstdlib>
#include <cstring>
#ifdef __GLIBC__
#include <malloc.h>
#endif

const bool kDebugOutputIsStandardError = true;

#ifdef __GLIBC__
namespace {

// glibc serves blocks from 128 KiB by mmap and trims the heap's top once 2x
// the last such block is free there, so each large answer's Lua string comes
// in fresh pages. Blocks up to the largest mmap threshold it takes come from
// the heap, and up to the channel's 64 MiB frame limit of free memory stays.
constexpr int kMmapThreshold = 32 << 20;
constexpr int kTrimThreshold = 64 << 20;

bool EnvironmentTunesMalloc() {
  if (std::getenv("MALLOC_MMAP_THRESHOLD_") != nullptr) return true;
  if (std::getenv("MALLOC_TRIM_THRESHOLD_") != nullptr) return true;
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  return tunables != nullptr && (std::strstr(tunables, "glibc.malloc.mmap_threshold") != nullptr ||
                                 std::strstr(tunables, "glibc.malloc.trim_threshold") != nullptr);
}

}  // namespace

void KeepFreedLargeBlocks() {
  if (EnvironmentTunesMalloc()) return;
  // A fixed trim threshold alone would also fix the mmap threshold at 128 KiB:
  // every large block mmapped afresh. Only both together keep the pages.
  if (::mallopt(M_MMAP_THRESHOLD, kMmapThreshold) == 1) ::mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}
#else
void KeepFreedLargeBlocks() {}
#endif

bool SetEnvironment(const char* name, const char* value) {
  return ::setenv(name, value, 1) == 0;
}

bool EnableVirtualTime(std::string&) {
  WinapiVirtualTimeEnable();
  return true;
}

bool VirtualTimeAvailable() { return true; }

bool VirtualTimeEnabled() { return WinapiVirtualTimeEnabled() != FALSE; }

void* ReserveVirtualTurn() { return VirtualTimeEnabled() ? WinapiVirtualReserve() : nullptr; }

void ClaimVirtualTurn(void* slot) { WinapiVirtualClaim(slot); }

void LeaveVirtualTime() { WinapiVirtualLeave(); }

static_assert(static_cast<WPARAM>(ClockNews::Stalled) == WINAPI_VIRTUAL_STALLED, "");
static_assert(static_cast<WPARAM>(ClockNews::LimitReached) == WINAPI_VIRTUAL_LIMIT, "");

bool WatchVirtualClock(HWND window, UINT message, long long limitMs) {
  if (!VirtualTimeEnabled()) return false;
  WinapiVirtualWatch(window, message, limitMs < 0 ? -1 : limitMs * 1000000);
  return true;
}
