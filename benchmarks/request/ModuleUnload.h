// A Lua state that holds the module with requests pending: the window timers
// the module holds for them, and the time to close the state (the objects'
// finalizers cancel their requests, then the transport is torn down: channel
// closed, event thread joined, window removed).
#pragma once

#include "benchmarks/request/Sizes.h"

namespace requestbench {

// moduleFolder: where TamoIPC's shared library is.
int RunModuleUnload(const Workload& work, const char* moduleFolder);

}
