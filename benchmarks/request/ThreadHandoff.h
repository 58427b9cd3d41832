// The cost of handing one event from one thread to a waiting other thread
// (mutex and condition variable, as the channel's threads do).
#pragma once

#include "benchmarks/request/Sizes.h"

namespace requestbench {

void RunThreadHandoff(const Workload& work);

}
