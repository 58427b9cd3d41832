// Per-thread message queue: posted messages, quit request, timers, and the
// readiness descriptor for hosts with their own event loop.
#include "PlatformState.h"

#include <cerrno>
#include <ctime>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace winapi {

int64_t MonotonicNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

ThreadQueue::~ThreadQueue() {
  if (epollFd >= 0) close(epollFd);
  if (eventFd >= 0) close(eventFd);
  if (timerFd >= 0) close(timerFd);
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

// Owns the thread's queue; at thread exit the thread's windows go with it.
// Its members are trivial so that a call made after its destructor (from a
// static destructor at process exit, say) still finds `ended` set.
struct QueueHolder {
  std::shared_ptr<ThreadQueue>* queue = nullptr;
  bool ended = false;
  ~QueueHolder() {
    if (queue != nullptr) {
      DestroyThreadWindows(*queue);
      delete queue;
      queue = nullptr;
    }
    ended = true;
  }
};

thread_local QueueHolder holder;

}  // namespace

std::shared_ptr<ThreadQueue> CurrentQueue() {
  if (holder.ended) {
    // The thread is ending: a queue of its own that owns nothing.
    auto dead = std::make_shared<ThreadQueue>();
    dead->alive = false;
    dead->threadId = GetCurrentThreadId();
    return dead;
  }
  if (holder.queue == nullptr) {
    holder.queue = new std::shared_ptr<ThreadQueue>(std::make_shared<ThreadQueue>());
    (*holder.queue)->threadId = GetCurrentThreadId();
  }
  return *holder.queue;
}

}  // namespace winapi
