// The cost of handing one posted message to a thread asleep in GetMessageW
// (the platform's message queue), as the module's event thread hands each
// answer to the host's thread.
#pragma once

#include "benchmarks/request/Sizes.h"

namespace requestbench {

// Reports "loop_handoff_p50_us", "loop_handoff_p99_us" and, on Linux,
// "loop_handoff_cpu_us" (process CPU time, both threads, per hand-off).
void RunMessageLoopHandoff(const Workload& work);

}  // namespace requestbench
