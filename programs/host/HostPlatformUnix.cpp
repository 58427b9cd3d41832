#include "programs/host/HostPlatform.h"

#include <virtual_time.h>

#include <cstdlib>

const bool kDebugOutputIsStandardError = true;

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
