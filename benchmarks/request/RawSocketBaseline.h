// Raw 2-process Unix-socket baselines: sequential round trip (p50, p99),
// pipelined answers per second, or 1 MiB / 16 MiB store-and-forward echoes.
#pragma once

#include "benchmarks/request/Sizes.h"

namespace requestbench {

int RunRawSocketBaseline(const Workload& work, Measures measures);

}
