// Raw 2-process named-pipe baselines on Windows: sequential round trip (p50,
// p99), pipelined answers per second, or 1 MiB / 16 MiB store-and-forward
// echoes, with the channel's 4-byte length framing and nothing else on the path.
#pragma once

#include "benchmarks/request/Sizes.h"

namespace requestbench {

// The client: creates the pipe and starts this program as the echo.
int RunRawPipeBaseline(const Workload& work, Measures measures);
// The echo, in the child process: connects to `pipeName` and sends back every
// frame once it has all of it.
int RunRawPipeEcho(const char* pipeName);

}  // namespace requestbench
