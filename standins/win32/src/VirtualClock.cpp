// The platform's monotonic clock, real or virtual (virtual_time.h), and the
// waits that know it.
#include <windows.h>
#include "virtual_time.h"
#include "PlatformState.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

namespace {

struct Participant {
  std::condition_variable turn;
  bool hasTurn = false;
  bool asleep = false;
  int64_t deadline = -1;
  uint64_t sleepOrder = 0;
  // Its place among the waiters due at the same time: taken when it first
  // waits for `dueFor`, and kept while it waits again for that same time
  // after an activity woke it to look, so that waiters due together run in
  // the order they began to wait, however activities from outside the turns
  // (a thread's end is signalled after it leaves) fall among their waits.
  int64_t dueFor = -1;
  uint64_t dueOrder = 0;
};

// One clock for the process; everything under `mutex`.
struct VirtualClock {
  std::mutex mutex;
  std::condition_variable changed;  // for waiters that do not participate
  uint64_t generation = 0;          // activities so far
  Participant* holder = nullptr;    // the participant whose turn it is
  std::deque<Participant*> ready;   // waiting for the turn, in order
  std::map<uint64_t, Participant*> asleep;                       // by sleepOrder
  std::map<std::pair<int64_t, uint64_t>, Participant*> timed;  // by deadline, then dueOrder
  uint64_t sleepCount = 0;
};

std::atomic<bool> virtualTime{false};
std::atomic<int64_t> virtualNow{0};
thread_local Participant* self = nullptr;

// Never destroyed: threads may still wait on it while the process ends.
VirtualClock& TheClock() {
  static VirtualClock* clock = new VirtualClock();
  return *clock;
}

// Takes p off the sleepers. The mutex is held.
void Wake(VirtualClock& clock, Participant* p) {
  clock.asleep.erase(p->sleepOrder);
  if (p->deadline >= 0) clock.timed.erase({p->deadline, p->dueOrder});
  p->asleep = false;
}

// The turn is p's. The mutex is held.
void Grant(VirtualClock& clock, Participant* p) {
  clock.holder = p;
  p->hasTurn = true;
  p->turn.notify_one();
}

// No one has the turn: it goes to the first ready participant, else the clock
// jumps to the earliest deadline and the turn goes to its waiter. With
// neither, every participant waits for what cannot come: the turn stays free.
void PassTurn(VirtualClock& clock) {
  if (clock.holder != nullptr) return;
  if (!clock.ready.empty()) {
    Participant* next = clock.ready.front();
    clock.ready.pop_front();
    Grant(clock, next);
    return;
  }
  if (clock.timed.empty()) return;
  const auto first = clock.timed.begin();
  Participant* next = first->second;
  if (first->first.first > virtualNow.load()) {
    virtualNow.store(first->first.first);
    clock.changed.notify_all();
  }
  Wake(clock, next);
  Grant(clock, next);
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
  } else {
    queue.Sleep(lock, dueNs);
  }
}

}  // namespace winapi

extern "C" void WinapiVirtualTimeEnable(void) {
  if (virtualTime.exchange(true)) return;
  WinapiVirtualJoin();
}

extern "C" BOOL WinapiVirtualTimeEnabled(void) { return virtualTime.load() ? TRUE : FALSE; }

extern "C" void WinapiVirtualJoin(void) { WinapiVirtualClaim(WinapiVirtualReserve()); }

extern "C" void* WinapiVirtualReserve(void) {
  VirtualClock& clock = TheClock();
  auto* slot = new Participant();
  std::lock_guard<std::mutex> lock(clock.mutex);
  clock.ready.push_back(slot);
  PassTurn(clock);
  return slot;
}

extern "C" void WinapiVirtualClaim(void* slot) {
  if (slot == nullptr) return;
  auto* p = static_cast<Participant*>(slot);
  self = p;
  VirtualClock& clock = TheClock();
  std::unique_lock<std::mutex> lock(clock.mutex);
  p->turn.wait(lock, [p] { return p->hasTurn; });
}

extern "C" void WinapiVirtualLeave(void) {
  Participant* p = self;
  if (p == nullptr) return;
  self = nullptr;
  VirtualClock& clock = TheClock();
  {
    std::lock_guard<std::mutex> lock(clock.mutex);
    if (clock.holder == p) clock.holder = nullptr;
    PassTurn(clock);
  }
  delete p;
}

extern "C" uint64_t WinapiVirtualSnapshot(void) {
  VirtualClock& clock = TheClock();
  std::lock_guard<std::mutex> lock(clock.mutex);
  return clock.generation;
}

extern "C" void WinapiVirtualActivity(void) {
  VirtualClock& clock = TheClock();
  std::lock_guard<std::mutex> lock(clock.mutex);
  ++clock.generation;
  // Every waiter looks again, in the order they began to wait.
  while (!clock.asleep.empty()) {
    Participant* p = clock.asleep.begin()->second;
    Wake(clock, p);
    clock.ready.push_back(p);
  }
  clock.changed.notify_all();
  PassTurn(clock);
}

extern "C" void WinapiVirtualSleep(uint64_t seen, int64_t deadlineNs) {
  VirtualClock& clock = TheClock();
  std::unique_lock<std::mutex> lock(clock.mutex);
  Participant* p = self;
  if (p == nullptr) {
    clock.changed.wait(lock, [&] {
      return clock.generation != seen || (deadlineNs >= 0 && virtualNow.load() >= deadlineNs);
    });
    return;
  }
  if (clock.generation != seen) return;
  if (deadlineNs >= 0 && virtualNow.load() >= deadlineNs) return;
  p->asleep = true;
  p->deadline = deadlineNs;
  p->sleepOrder = ++clock.sleepCount;
  clock.asleep.emplace(p->sleepOrder, p);
  if (deadlineNs >= 0) {
    if (p->dueFor != deadlineNs) {
      p->dueFor = deadlineNs;
      p->dueOrder = p->sleepOrder;
    }
    clock.timed.emplace(std::make_pair(deadlineNs, p->dueOrder), p);
  }
  p->hasTurn = false;
  if (clock.holder == p) clock.holder = nullptr;
  PassTurn(clock);
  p->turn.wait(lock, [p] { return p->hasTurn; });
}

extern "C" int64_t WinapiMonotonicNs(void) { return winapi::MonotonicNs(); }
