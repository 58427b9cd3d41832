/*
 * Two threads pass a turn counter back and forth under one mutex and condition variable; the
 * calling thread times each round and reports percentiles of half of it.
 */
#include "benchmarks/request/ThreadHandoff.h"

#include "benchmarks/request/Samples.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace requestbench {

// Ping-pong between two threads; one hand-off is half a round.
void RunThreadHandoff(const Workload& work) {
  std::mutex mutex;
  std::condition_variable changed;
  int turn = 0;  // even: the main thread's, odd: the partner's
  const int rounds = work.sequentialRoundTrips;
  std::thread partner([&] {
    for (int i = 0; i < rounds; ++i) {
      std::unique_lock<std::mutex> lock(mutex);
      // The predicate is tested before sleeping, so a turn made odd before this thread first waits
      // is not missed.
      changed.wait(lock, [&] { return turn % 2 == 1; });
      ++turn;
      changed.notify_all();
    }
  });
  std::vector<double> samples;
  samples.reserve(static_cast<size_t>(rounds));
  for (int i = 0; i < rounds; ++i) {
    const Clock::time_point start = Clock::now();
    std::unique_lock<std::mutex> lock(mutex);
    ++turn;
    changed.notify_all();
    // Waiting releases the mutex the partner needs; turn goes 0, 1, 2 in the first round.
    changed.wait(lock, [&] { return turn % 2 == 0; });
    samples.push_back(MicrosecondsSince(start) / 2);
  }
  partner.join();
  Report("handoff_p50_us", Percentile(samples, 0.50));
  Report("handoff_p99_us", Percentile(samples, 0.99));
}

}  // namespace requestbench
