// The platform's monotonic clock, real or virtual (virtual_time.h), and the
// waits that know it.
#include <windows.h>
#include "virtual_time.h"
#include "PlatformState.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <set>

namespace {

// One clock for the process. Waiters of one generation (the activities noted
// so far) sleep until the next; the last participant to fall asleep moves the
// clock to the earliest deadline among them and starts a new generation.
struct VirtualClock {
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t generation = 0;
  int participants = 0;
  int sleeping = 0;                  // participants asleep in this generation
  std::multiset<int64_t> deadlines;  // of this generation's sleepers
};

std::atomic<bool> virtualTime{false};
std::atomic<int64_t> virtualNow{0};
thread_local bool participant = false;

// Never destroyed: threads may still wait on it while the process ends.
VirtualClock& TheClock() {
  static VirtualClock* clock = new VirtualClock();
  return *clock;
}

// Every sleeper of this generation wakes and looks again. The mutex is held.
void NextGeneration(VirtualClock& clock) {
  ++clock.generation;
  clock.sleeping = 0;
  clock.deadlines.clear();
  clock.changed.notify_all();
}

// With every participant asleep, the clock goes to the earliest deadline.
// The mutex is held.
void JumpIfAllAsleep(VirtualClock& clock) {
  if (clock.participants <= 0 || clock.sleeping < clock.participants) return;
  if (clock.deadlines.empty()) return;  // nothing will ever come: stay asleep
  const int64_t target = *clock.deadlines.begin();
  if (target > virtualNow.load()) virtualNow.store(target);
  NextGeneration(clock);
}

int64_t RealMonotonicNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

namespace winapi {

int64_t MonotonicNs() { return virtualTime.load() ? virtualNow.load() : RealMonotonicNs(); }

void NoteActivity() {
  if (virtualTime.load()) WinapiVirtualActivity();
}

void WaitForQueue(ThreadQueue& queue, std::unique_lock<std::mutex>& lock, int64_t dueNs) {
  if (virtualTime.load()) {
    const uint64_t seen = WinapiVirtualSnapshot();
    lock.unlock();
    WinapiVirtualSleep(seen, dueNs);
    lock.lock();
  } else if (dueNs < 0) {
    queue.wake.wait(lock);
  } else {
    queue.wake.wait_until(
        lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(dueNs)));
  }
}

}  // namespace winapi

extern "C" void WinapiVirtualTimeEnable(void) {
  if (virtualTime.exchange(true)) return;
  WinapiVirtualJoin();
}

extern "C" BOOL WinapiVirtualTimeEnabled(void) { return virtualTime.load() ? TRUE : FALSE; }

extern "C" void WinapiVirtualJoin(void) {
  WinapiVirtualReserve();
  WinapiVirtualClaim();
}

extern "C" void WinapiVirtualReserve(void) {
  VirtualClock& clock = TheClock();
  std::lock_guard<std::mutex> lock(clock.mutex);
  ++clock.participants;
}

extern "C" void WinapiVirtualClaim(void) { participant = true; }

extern "C" void WinapiVirtualLeave(void) {
  if (!participant) return;
  participant = false;
  VirtualClock& clock = TheClock();
  std::lock_guard<std::mutex> lock(clock.mutex);
  --clock.participants;
  JumpIfAllAsleep(clock);
}

extern "C" uint64_t WinapiVirtualSnapshot(void) {
  VirtualClock& clock = TheClock();
  std::lock_guard<std::mutex> lock(clock.mutex);
  return clock.generation;
}

extern "C" void WinapiVirtualActivity(void) {
  VirtualClock& clock = TheClock();
  std::lock_guard<std::mutex> lock(clock.mutex);
  NextGeneration(clock);
}

extern "C" void WinapiVirtualSleep(uint64_t seen, int64_t deadlineNs) {
  VirtualClock& clock = TheClock();
  std::unique_lock<std::mutex> lock(clock.mutex);
  if (clock.generation != seen) return;
  if (deadlineNs >= 0 && virtualNow.load() >= deadlineNs) return;
  if (deadlineNs >= 0) clock.deadlines.insert(deadlineNs);
  if (participant) {
    ++clock.sleeping;
    JumpIfAllAsleep(clock);
  }
  clock.changed.wait(lock, [&] { return clock.generation != seen; });
}

extern "C" int64_t WinapiMonotonicNs(void) { return winapi::MonotonicNs(); }
