// Per-thread message queue: posted messages, quit request, timers, and the
// readiness descriptor for hosts with their own event loop.
#include "PlatformState.h"

#include <cerrno>
#include <climits>
#include <memory>
#include <ctime>
#include <linux/futex.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace winapi {

ThreadQueue::~ThreadQueue() {
  if (epollFd >= 0) close(epollFd);
  if (eventFd >= 0) close(eventFd);
  if (timerFd >= 0) close(timerFd);
}

// The futex system call works on the atomic's own 32 bits.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "a futex word is a plain 32-bit word");

void ThreadQueue::Sleep(std::unique_lock<std::mutex>& lock, int64_t dueNs) {
  // Read under the mutex: a change made after this unlock comes with a Wake()
  // that moves the count on, so the futex wait below returns at once or is
  // woken. Counted as a sleeper before the unlock, so that such a Wake() sees it.
  const uint32_t seen = wakeCount.load();
  sleepers.fetch_add(1);
  lock.unlock();
  timespec due = {};
  if (dueNs >= 0) {
    due.tv_sec = static_cast<time_t>(dueNs / 1000000000);
    due.tv_nsec = static_cast<long>(dueNs % 1000000000);
  }
  // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC time, MonotonicNs()'s
  // clock. EAGAIN (a Wake() came first), EINTR and ETIMEDOUT all mean: look
  // again; so would any other failure (there is none for a valid word and time).
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&wakeCount), FUTEX_WAIT_BITSET_PRIVATE, seen,
          dueNs >= 0 ? &due : nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
  sleepers.fetch_sub(1);
  lock.lock();
}

void ThreadQueue::Wake() {
  wakeCount.fetch_add(1);
  if (sleepers.load() > 0) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&wakeCount), FUTEX_WAKE_PRIVATE, INT_MAX,
            nullptr, nullptr, 0);
  }
}

void ThreadQueue::UpdateReadiness() {
  if (epollFd < 0) return;
  const bool wantSignal = !posted.empty() || quitPending;
  if (wantSignal != eventSignalled) {
    uint64_t value = 1;
    ssize_t n;
    do {
      n = wantSignal ? write(eventFd, &value, sizeof value) : read(eventFd, &value, sizeof value);
    } while (n < 0 && errno == EINTR);
    eventSignalled = wantSignal;
  }
  const int64_t earliest = schedule.empty() ? -1 : schedule.begin()->first.first;
  if (earliest != armedDue) {
    // Re-arming also clears an expiry already signalled.
    itimerspec due = {};
    if (earliest >= 0) {
      const int64_t at = earliest > 0 ? earliest : 1;  // zero would disarm
      due.it_value.tv_sec = static_cast<time_t>(at / 1000000000);
      due.it_value.tv_nsec = static_cast<long>(at % 1000000000);
    }
    timerfd_settime(timerFd, TFD_TIMER_ABSTIME, &due, nullptr);
    armedDue = earliest;
  }
}

void ThreadQueue::Schedule(const TimerKey& key, Timer& timer, int64_t dueNs) {
  schedule.erase(timer.due);
  timer.due = DueKey(dueNs, ++timerSequence);
  schedule.emplace(timer.due, key);
}

void ThreadQueue::RemoveTimer(const TimerKey& key) {
  auto it = timers.find(key);
  if (it == timers.end()) return;
  schedule.erase(it->second.due);
  timers.erase(it);
  ReleaseUserObjects(1);
}

void ThreadQueue::RemoveWindow(HWND hwnd) {
  windows.erase(hwnd);
  for (auto it = timers.begin(); it != timers.end();) {
    if (it->first.hwnd == hwnd) {
      schedule.erase(it->second.due);
      it = timers.erase(it);
      ReleaseUserObjects(1);
    } else {
      ++it;
    }
  }
  for (auto it = posted.begin(); it != posted.end();) {
    it = it->hwnd == hwnd ? posted.erase(it) : it + 1;
  }
  UpdateReadiness();
}

namespace {

// The thread's queue, and whether the thread's thread-locals are being
// destroyed. Both are trivial thread-locals, so that a call made after the
// holder's destructor (from a static destructor at process exit, say) reads
// what that destructor stored: stores into an object whose life is ending
// may be dropped by the compiler.
thread_local std::shared_ptr<ThreadQueue>* threadQueue = nullptr;
thread_local bool threadEnded = false;

// Registers the thread's clean-up: at thread exit the thread's windows go
// with its queue.
struct QueueHolder {
  bool armed = false;
  ~QueueHolder() {
    threadEnded = true;
    if (threadQueue != nullptr) {
      DestroyThreadWindows(*threadQueue);
      delete threadQueue;
      threadQueue = nullptr;
    }
  }
};

thread_local QueueHolder holder;

}  // namespace

std::shared_ptr<ThreadQueue> CurrentQueue() {
  if (threadEnded) {
    // The thread is ending: a queue of its own that owns nothing.
    auto dead = std::make_shared<ThreadQueue>();
    dead->alive = false;
    dead->threadId = GetCurrentThreadId();
    return dead;
  }
  if (threadQueue == nullptr) {
    holder.armed = true;  // constructs the holder, whose destructor then runs at thread exit
    auto queue = std::make_unique<std::shared_ptr<ThreadQueue>>(std::make_shared<ThreadQueue>());
    (*queue)->threadId = GetCurrentThreadId();
    threadQueue = queue.release();
  }
  return *threadQueue;
}

}  // namespace winapi
