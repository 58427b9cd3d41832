#include "programs/host/HostPlatform.h"

#include <cstdlib>
#include <string>

const bool kDebugOutputIsStandardError = false;

bool SetEnvironment(const char* name, const char* value) {
  // The C runtime's copy, which getenv reads (kivIPC.dll's and the module's too).
  const std::string assignment = std::string(name) + "=" + value;
  return ::_putenv(assignment.c_str()) == 0;
}

bool EnableVirtualTime(std::string& error) {
  error = "--virtual-time needs the Linux build: Windows keeps its own clock";
  return false;
}

bool VirtualTimeAvailable() { return false; }

bool VirtualTimeEnabled() { return false; }

void* ReserveVirtualTurn() { return nullptr; }

void ClaimVirtualTurn(void*) {}

void LeaveVirtualTime() {}

bool WatchVirtualClock(HWND, UINT, long long) { return false; }
