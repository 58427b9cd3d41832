// The workloads every part of the request benchmark runs, so that the raw
// baselines, the channel alone and the Lua round trip measure the same thing.
#pragma once

#include <cstddef>

namespace requestbench {

struct Workload {
  int sequentialRoundTrips;
  int inFlight;
  int pipelinedAnswers;
  int largeEchoRepeats;  // of each large echo, 1 MiB and 16 MiB, after one not counted
  int unloadRounds;
  int unloadPending;
  int timerPending;  // requests pending while the module's timers are counted
};

inline Workload WorkloadFor(bool quick) {
  if (quick) return Workload{500, 100, 5000, 2, 1, 1000, 10000};
  return Workload{20000, 1000, 200000, 16, 7, 1000, 100000};
}

// What a part measures: the small round trips (sequential and pipelined), or
// the large echoes, which run in every round beside the Lua ones.
enum class Measures { RoundTrips, LargeEchoes };

constexpr size_t kSmallBody = 32;  // about a small request or answer frame
constexpr size_t kOneMiB = size_t{1} << 20;
constexpr size_t kSixteenMiB = size_t{16} << 20;

}  // namespace requestbench
