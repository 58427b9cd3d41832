// The channel's C interface alone, against the running peer: the same round
// trips, or the same large echoes, as the Lua benchmark, through
// ChannelSendRequest, ChannelWaitForEvent and ChannelGetRecvPacket, without
// the module. The peer must answer "echo" with the request's JSON text.
#pragma once

#include "benchmarks/request/Sizes.h"

namespace requestbench {

int RunChannelRoundTrip(const Workload& work, Measures measures);

}
