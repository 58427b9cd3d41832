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
  bool softDeadline = false;  // the clock does not jump to it alone
  bool waitsForQueue = false;  // asleep in WaitForQueue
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
  std::map<uint64_t, Participant*> asleep;  // by sleepOrder
  // By deadline, then dueOrder: the hard deadlines, and the soft ones.
  std::map<std::pair<int64_t, uint64_t>, Participant*> timed;
  std::map<std::pair<int64_t, uint64_t>, Participant*> softTimed;
  uint64_t sleepCount = 0;
  // Threads that have left and whose end is still to be signalled: an
  // activity to come, so no stall meanwhile.
  int departing = 0;
  // The watcher (WinapiVirtualWatch), and what it has yet to be told.
  Participant* watcher = nullptr;
  HWND watchWindow = nullptr;
  UINT watchMessage = 0;
  int64_t limit = -1;
  WPARAM untold = 0;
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
  if (p->deadline >= 0) {
    (p->softDeadline ? clock.softTimed : clock.timed).erase({p->deadline, p->dueOrder});
  }
  p->asleep = false;
}

// The turn is p's. The mutex is held.
void Grant(VirtualClock& clock, Participant* p) {
  clock.holder = p;
  p->hasTurn = true;
  p->turn.notify_one();
}

// Moves the clock on to ns, never back. The mutex is held.
void MoveClockTo(VirtualClock& clock, int64_t ns) {
  if (ns <= virtualNow.load()) return;
  virtualNow.store(ns);
  clock.changed.notify_all();
}

// Notes what the watcher is to be told, and gives it the turn if it waits
// for its queue (WaitForQueue tells it); else it is told at its next queue
// wait. The mutex is held; no one has the turn.
void Tell(VirtualClock& clock, WPARAM what) {
  Participant* watcher = clock.watcher;
  if (watcher == nullptr) return;
  if (clock.untold != WINAPI_VIRTUAL_LIMIT) clock.untold = what;
  if (!watcher->asleep || !watcher->waitsForQueue) return;
  Wake(clock, watcher);
  Grant(clock, watcher);
}

// No one has the turn: it goes to the first ready participant, else the clock
// jumps to the earliest hard deadline and the turn goes to its waiter. With
// neither, every participant waits for what cannot come: the clock has
// stalled, and the turn stays free unless the watcher is told.
void PassTurn(VirtualClock& clock) {
  if (clock.holder != nullptr) return;
  if (!clock.ready.empty()) {
    Participant* next = clock.ready.front();
    clock.ready.pop_front();
    Grant(clock, next);
    return;
  }
  if (clock.departing > 0) return;  // a thread's end is still to come
  if (clock.timed.empty()) {
    Tell(clock, WINAPI_VIRTUAL_STALLED);
    return;
  }
  const auto first = clock.timed.begin();
  if (clock.limit >= 0 && first->first.first > clock.limit) {
    MoveClockTo(clock, clock.limit);
    Tell(clock, WINAPI_VIRTUAL_LIMIT);
    return;
  }
  Participant* next = first->second;
  MoveClockTo(clock, first->first.first);
  Wake(clock, next);
  Grant(clock, next);
  // The soft waiters that the clock has reached look again after it.
  while (!clock.softTimed.empty() && clock.softTimed.begin()->first.first <= virtualNow.load()) {
    Participant* p = clock.softTimed.begin()->second;
    Wake(clock, p);
    clock.ready.push_back(p);
  }
}

// A change that waiters may wait for, or a new participant: a stall not yet
// told is over. The mutex is held.
void EndStall(VirtualClock& clock) {
  if (clock.untold == WINAPI_VIRTUAL_STALLED) clock.untold = 0;
}

// Queues what the calling watcher has yet to be told as a message of its
// window, if there is any; `queue` is its own, locked. True when one was.
bool TellWatcher(winapi::ThreadQueue& queue) {
  VirtualClock& clock = TheClock();
  MSG message = MSG();
  {
    std::lock_guard<std::mutex> lock(clock.mutex);
    if (self == nullptr || clock.watcher != self || clock.untold == 0) return false;
    message.hwnd = clock.watchWindow;
    message.message = clock.watchMessage;
    message.wParam = clock.untold;
    if (clock.untold == WINAPI_VIRTUAL_LIMIT) clock.limit = -1;
    clock.untold = 0;
  }
  if (queue.windows.count(message.hwnd) == 0) return false;
  message.time = static_cast<DWORD>(virtualNow.load() / 1000000);
  queue.posted.push_back(message);
  queue.UpdateReadiness();
  return true;
}

enum class Deadline { Hard, Soft };

// A participant's wait (WinapiVirtualSleep), or a non-participant's.
void Await(uint64_t seen, int64_t deadlineNs, Deadline kind, bool forQueue) {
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
  p->softDeadline = kind == Deadline::Soft;
  p->waitsForQueue = forQueue;
  p->sleepOrder = ++clock.sleepCount;
  clock.asleep.emplace(p->sleepOrder, p);
  if (deadlineNs >= 0) {
    if (p->dueFor != deadlineNs) {
      p->dueFor = deadlineNs;
      p->dueOrder = p->sleepOrder;
    }
    (p->softDeadline ? clock.softTimed : clock.timed)
        .emplace(std::make_pair(deadlineNs, p->dueOrder), p);
  }
  p->hasTurn = false;
  if (clock.holder == p) clock.holder = nullptr;
  PassTurn(clock);
  p->turn.wait(lock, [p] { return p->hasTurn; });
}

// The calling thread participates no more; `departing`: its end is still to
// be signalled (NoteThreadEnd). False when it did not participate.
bool Leave(bool departing) {
  Participant* p = self;
  if (p == nullptr) return false;
  self = nullptr;
  VirtualClock& clock = TheClock();
  {
    std::lock_guard<std::mutex> lock(clock.mutex);
    if (departing) ++clock.departing;
    if (clock.holder == p) clock.holder = nullptr;
    if (clock.watcher == p) {
      clock.watcher = nullptr;
      clock.untold = 0;
      clock.limit = -1;
    }
    PassTurn(clock);
  }
  delete p;
  return true;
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
    if (TellWatcher(queue)) return;
    const uint64_t seen = WinapiVirtualSnapshot();
    lock.unlock();
    Await(seen, dueNs, Deadline::Hard, true);
    lock.lock();
    TellWatcher(queue);
  } else {
    queue.Sleep(lock, dueNs);
  }
}

bool LeaveBeforeThreadEnd() { return Leave(true); }

void NoteThreadEnd(bool departing) {
  if (!virtualTime.load()) return;
  if (departing) {
    VirtualClock& clock = TheClock();
    std::lock_guard<std::mutex> lock(clock.mutex);
    --clock.departing;
  }
  WinapiVirtualActivity();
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
  EndStall(clock);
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

extern "C" void WinapiVirtualLeave(void) { Leave(false); }

extern "C" uint64_t WinapiVirtualSnapshot(void) {
  VirtualClock& clock = TheClock();
  std::lock_guard<std::mutex> lock(clock.mutex);
  return clock.generation;
}

extern "C" void WinapiVirtualActivity(void) {
  VirtualClock& clock = TheClock();
  std::lock_guard<std::mutex> lock(clock.mutex);
  ++clock.generation;
  EndStall(clock);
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
  Await(seen, deadlineNs, Deadline::Hard, false);
}

extern "C" void WinapiVirtualSleepSoft(uint64_t seen, int64_t deadlineNs) {
  Await(seen, deadlineNs, Deadline::Soft, false);
}

extern "C" void WinapiVirtualWatch(HWND window, UINT message, int64_t limitNs) {
  VirtualClock& clock = TheClock();
  std::lock_guard<std::mutex> lock(clock.mutex);
  clock.untold = 0;
  if (window == nullptr || self == nullptr) {
    clock.watcher = nullptr;
    clock.limit = -1;
    return;
  }
  clock.watcher = self;
  clock.watchWindow = window;
  clock.watchMessage = message;
  clock.limit = limitNs;
}

extern "C" int64_t WinapiMonotonicNs(void) { return winapi::MonotonicNs(); }
