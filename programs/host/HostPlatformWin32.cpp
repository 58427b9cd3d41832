#include "programs/host/HostPlatform.h"

#include <cstdlib>

bool SetEnvironment(const char* name, const char* value) {
  return ::_putenv_s(name, value) == 0;
}

bool EnableVirtualTime(std::string& error) {
  error = "--virtual-time needs the Linux build: Windows keeps its own clock";
  return false;
}

bool VirtualTimeEnabled() { return false; }

void* ReserveVirtualTurn() { return nullptr; }

void ClaimVirtualTurn(void*) {}

void LeaveVirtualTime() {}
