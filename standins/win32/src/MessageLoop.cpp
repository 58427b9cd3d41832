// Posting, retrieving and dispatching messages; timers; the quit request.
#include <windows.h>
#include "event_loop_integration.h"
#include "platform_test_hooks.h"
#include "CEntryGuard.h"
#include "PlatformState.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {

using namespace winapi;

// Implements the Win32 message calls on top of one ThreadQueue per thread, plus hooks through
// which a host or a test drives and inspects that queue. PostMessageW and PostQuitMessage change
// the queue under its mutex, then wake its owner. GetMessageW, PeekMessageW and
// WinapiDispatchReady take messages out through Retrieve, and DispatchMessageW hands them to a
// window or timer procedure with no lock held. A change to posted messages, the quit flag or the
// schedule is followed by UpdateReadiness under the same lock, which keeps the descriptor from
// WinapiMessageFd in step with the queue.
std::mutex refusedMutex;
WinapiPostRefusedObserver refusedObserver = nullptr;
void* refusedContext = nullptr;

// Copies observer and context as a pair under the lock and calls after releasing it, so the
// observer may itself call WinapiSetPostRefusedObserver without deadlock.
void NotifyRefused(HWND hwnd, UINT message) {
  WinapiPostRefusedObserver observer;
  void* context;
  {
    std::lock_guard<std::mutex> lock(refusedMutex);
    observer = refusedObserver;
    context = refusedContext;
  }
  if (observer != nullptr) observer(hwnd, message, context);
}

// Special hwnd filter of GetMessageW/PeekMessageW: thread messages only.
const HWND kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<INT_PTR>(-1));

struct Filter {
  HWND hwnd;
  UINT min;
  UINT max;

  bool Trivial() const { return hwnd == nullptr && min == 0 && max == 0; }
  bool MatchesMessage(UINT message) const {
    // A range of 0 to 0 means no restriction. Otherwise both ends are inclusive, so min 5 with max
    // 0 matches nothing.
    return (min == 0 && max == 0) || (message >= min && message <= max);
  }
  bool MatchesWindow(HWND target) const {
    if (hwnd == nullptr) return true;
    // Messages posted with a null hwnd are the thread messages, so this filter accepts exactly
    // those and no timers, whose keys always carry a window.
    if (hwnd == kThreadMessagesOnly) return target == nullptr;
    return target == hwnd;
  }
  bool Matches(HWND target, UINT message) const {
    return MatchesWindow(target) && MatchesMessage(message);
  }
};

// First timer that is due at `now` and passes the filter; schedule.end() if none.
std::map<DueKey, TimerKey>::iterator FindDueTimer(ThreadQueue& queue, const Filter& filter,
                                                   int64_t now) {
  // The schedule is sorted by due time, then by order of setting, so the first match is the one
  // due longest, and the scan can stop at the first entry still in the future. With entries due at
  // 10, 20 and 90 and now at 50, only the first two are tested against the filter.
  for (auto it = queue.schedule.begin(); it != queue.schedule.end(); ++it) {
    if (it->first.first > now) break;
    if (filter.Matches(it->second.hwnd, WM_TIMER)) return it;
    if (filter.Trivial()) break;
  }
  return queue.schedule.end();
}

// Earliest due time of a timer that passes the filter, or -1.
int64_t NextDue(ThreadQueue& queue, const Filter& filter) {
  // Here the current time is not consulted. If the time returned has just passed, the wait in
  // GetMessageW ends at once and the next Retrieve finds the timer.
  for (auto& entry : queue.schedule) {
    if (filter.Matches(entry.second.hwnd, WM_TIMER)) return entry.first.first;
  }
  return -1;
}

// Takes the next message for the filter, in the order posted messages, quit,
// due timers. The queue's mutex is held.
bool Retrieve(ThreadQueue& queue, const Filter& filter, bool remove, MSG* out) {
  for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
    if (!filter.Matches(it->hwnd, it->message)) continue;
    *out = *it;
    if (remove) {
      // The message was copied to the caller first, because erasing invalidates the iterator.
      queue.posted.erase(it);
      queue.UpdateReadiness();
    }
    return true;
  }
  // Quit is tested against the message range but not the window, so GetMessageW for a single
  // window still sees it. A range without WM_QUIT hides it, and the request stays pending.
  if (queue.quitPending && filter.MatchesMessage(WM_QUIT)) {
    *out = MSG();
    out->message = WM_QUIT;
    out->wParam = static_cast<WPARAM>(queue.quitCode);
    out->time = GetTickCount();
    if (remove) {
      // Cleared on removal, so one request yields one WM_QUIT. A mere peek leaves it pending.
      queue.quitPending = false;
      queue.UpdateReadiness();
    }
    return true;
  }
  const int64_t now = MonotonicNs();
  auto due = FindDueTimer(queue, filter, now);
  if (due == queue.schedule.end()) return false;
  // Must be a copy: Schedule erases the entry `due` points at before it inserts the key again.
  const TimerKey key = due->second;
  Timer& timer = queue.timers.at(key);
  *out = MSG();
  out->hwnd = key.hwnd;
  out->message = WM_TIMER;
  out->wParam = key.id;
  // Carries the procedure as it was at retrieval; DispatchMessageW compares it with the timer's
  // current one to detect a replacement.
  out->lParam = reinterpret_cast<LPARAM>(timer.proc);
  out->time = GetTickCount();
  if (remove) {
    // Periodic, as on Windows: the next expiry is one period from now.
    queue.Schedule(key, timer, now + static_cast<int64_t>(timer.elapse) * 1000000);
    // Missed periods collapse into one message: a 10 ms timer retrieved 35 ms late gives a single
    // WM_TIMER and is next due 10 ms after this retrieval. The flag permits one dispatch.
    timer.retrieved = true;
    queue.UpdateReadiness();
  }
  return true;
}

// Null and the thread-only marker are valid filters though neither is a window. GetMessageW checks
// this before it can start to wait.
bool ValidFilterWindow(HWND hwnd) {
  return hwnd == nullptr || hwnd == kThreadMessagesOnly || LookupWindow(hwnd, nullptr);
}

// The queue that owns the window's timers, provided the caller is its thread.
std::shared_ptr<ThreadQueue> OwnTimerQueue(HWND hwnd) {
  WindowRef record;
  // A null hwnd is refused, so each timer belongs to a window and goes away with it in
  // RemoveWindow.
  if (hwnd == nullptr || !LookupWindow(hwnd, &record)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // Compares queue identity. An ending thread gets a fresh queue from each CurrentQueue call, so
  // it is turned away here too.
  if (record.owner != CurrentQueue()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return record.owner;
}

}  // namespace

// May be called from any thread: the message goes to the queue of the window's owner, or to the
// caller's own queue when hwnd is null. Success means queued, not handled.
extern "C" BOOL WINAPI PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return Guarded<BOOL>(FALSE, [&]() -> BOOL {
    std::shared_ptr<ThreadQueue> queue;
    if (hwnd == nullptr) {
      queue = CurrentQueue();
    } else {
      WindowRef record;
      if (!LookupWindow(hwnd, &record)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
      }
      queue = record.owner;
    }
    std::unique_lock<std::mutex> lock(queue->mutex);
    // Checked again under the queue's lock: the window may have gone meanwhile.
    if (!queue->alive || (hwnd != nullptr && queue->windows.count(hwnd) == 0)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // With 10,000 messages waiting, the next one is refused. Quit and timers are not stored in
    // `posted` and so do not count.
    if (queue->posted.size() >= kPostedMessageLimit) {
      // Unlocked first so that the observer may post or read messages itself; this mutex is not
      // recursive.
      lock.unlock();
      NotifyRefused(hwnd, message);
      // Set after the observer has run, so that nothing the observer does can replace the error
      // the caller sees.
      SetLastError(ERROR_NOT_ENOUGH_QUOTA);
      return FALSE;
    }
    MSG msg = MSG();
    msg.hwnd = hwnd;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.time = GetTickCount();
    queue->posted.push_back(msg);
    queue->UpdateReadiness();
    lock.unlock();
    queue->Wake();  // `queue` keeps the queue alive until then
    NoteActivity();
    return TRUE;
  });
}

extern "C" VOID WINAPI PostQuitMessage(int exitCode) {
  GuardedVoid([&] {
    std::shared_ptr<ThreadQueue> queue = CurrentQueue();
    {
      std::lock_guard<std::mutex> lock(queue->mutex);
      // Quit is a flag and not a queued message: it waits behind posted messages that match the
      // filter, and a second call before retrieval only replaces the exit code.
      queue->quitPending = true;
      queue->quitCode = exitCode;
      queue->UpdateReadiness();
    }
    queue->Wake();
  });
}

// Returns TRUE for a message, FALSE for WM_QUIT and -1 for bad arguments, so a caller that loops
// while the result is nonzero would treat an error as a message.
extern "C" BOOL WINAPI GetMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  return Guarded<BOOL>(-1, [&]() -> BOOL {
    if (msg == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return -1;
    }
    if (!ValidFilterWindow(hwnd)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return -1;
    }
    const Filter filter{hwnd, filterMin, filterMax};
    std::shared_ptr<ThreadQueue> queue = CurrentQueue();
    std::unique_lock<std::mutex> lock(queue->mutex);
    // The queue is examined afresh after each wait, so an early return from WaitForQueue, or a
    // message the filter rejects, only costs another turn.
    for (;;) {
      if (Retrieve(*queue, filter, true, msg)) return msg->message == WM_QUIT ? FALSE : TRUE;
      // Sleep until something is posted or the next timer is due.
      WaitForQueue(*queue, lock, NextDue(*queue, filter));
    }
  });
}

extern "C" BOOL WINAPI PeekMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax,
                                    UINT removeMsg) {
  return Guarded<BOOL>(FALSE, [&]() -> BOOL {
    if (msg == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    const Filter filter{hwnd, filterMin, filterMax};
    std::shared_ptr<ThreadQueue> queue = CurrentQueue();
    std::lock_guard<std::mutex> lock(queue->mutex);
    // Never waits. Without PM_REMOVE a due WM_TIMER is reported but the timer is neither
    // rescheduled nor marked retrieved, so the peek alone does not entitle it to be dispatched.
    return Retrieve(*queue, filter, (removeMsg & PM_REMOVE) != 0, msg) ? TRUE : FALSE;
  });
}

extern "C" BOOL WINAPI TranslateMessage(const MSG*) {
  // No keyboard input, so nothing is ever translated.
  return FALSE;
}

// Thread messages have no window to go to and yield 0. The procedure is called from a local copy
// of the window's record, with no lock held.
extern "C" LRESULT WINAPI DispatchMessageW(const MSG* msg) {
  if (msg == nullptr || msg->hwnd == nullptr) return 0;
  WindowRef record;
  if (!LookupWindow(msg->hwnd, &record)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (msg->message == WM_TIMER) {
    // Only a timer still set, and retrieved from the queue, fires: a timer
    // killed or replaced after its WM_TIMER was retrieved stays silent.
    TIMERPROC proc;
    {
      std::lock_guard<std::mutex> lock(record.owner->mutex);
      auto it = record.owner->timers.find(TimerKey{msg->hwnd, msg->wParam});
      if (it == record.owner->timers.end() || !it->second.retrieved ||
          reinterpret_cast<LPARAM>(it->second.proc) != msg->lParam) {
        return 0;
      }
      // Cleared before the call, so dispatching the same MSG twice fires the timer once.
      it->second.retrieved = false;
      // Copied out so that the procedure runs unlocked and may call SetTimer or KillTimer, which
      // take the same mutex.
      proc = it->second.proc;
    }
    // A timer without a procedure falls through, and its WM_TIMER goes to the window procedure.
    if (proc != nullptr) {
      proc(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
      return 0;
    }
  }
  return record.proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

extern "C" UINT_PTR WINAPI SetTimer(HWND hwnd, UINT_PTR idEvent, UINT elapse, TIMERPROC timerFunc) {
  return Guarded<UINT_PTR>(0, [&]() -> UINT_PTR {
    std::shared_ptr<ThreadQueue> queue = OwnTimerQueue(hwnd);
    if (!queue) return 0;
    // An elapse of 0 is raised to the minimum; otherwise the timer would be due again the moment
    // it was retrieved.
    if (elapse < USER_TIMER_MINIMUM) elapse = USER_TIMER_MINIMUM;
    if (elapse > USER_TIMER_MAXIMUM) elapse = USER_TIMER_MAXIMUM;
    std::unique_lock<std::mutex> lock(queue->mutex);
    const TimerKey key{hwnd, idEvent};
    // Setting a timer again replaces it; only a new one takes a USER object.
    auto it = queue->timers.find(key);
    if (it == queue->timers.end()) {
      if (!TakeUserObject()) return 0;
      try {
        // The placeholder due key is never in the schedule, since sequence numbers start at 1. The
        // erase at the start of Schedule therefore removes nothing for a new timer.
        it = queue->timers.emplace(key, Timer{elapse, timerFunc, DueKey(-1, 0), false}).first;
      } catch (...) {
        ReleaseUserObjects(1);
        throw;
      }
    }
    Timer& timer = it->second;
    timer.elapse = elapse;
    timer.proc = timerFunc;
    timer.retrieved = false;  // a replaced timer starts over
    // Widened before multiplying, because milliseconds to nanoseconds overflows 32 bits quickly:
    // 5,000 ms is 5,000,000,000 ns.
    queue->Schedule(key, timer, MonotonicNs() + static_cast<int64_t>(elapse) * 1000000);
    queue->UpdateReadiness();
    lock.unlock();
    queue->Wake();
    return idEvent != 0 ? idEvent : 1;
  });
}

// Also silences a WM_TIMER already retrieved, since DispatchMessageW no longer finds the timer.
// RemoveTimer gives back the USER object that SetTimer took.
extern "C" BOOL WINAPI KillTimer(HWND hwnd, UINT_PTR idEvent) {
  return Guarded<BOOL>(FALSE, [&]() -> BOOL {
    std::shared_ptr<ThreadQueue> queue = OwnTimerQueue(hwnd);
    if (!queue) return FALSE;
    std::lock_guard<std::mutex> lock(queue->mutex);
    const TimerKey key{hwnd, idEvent};
    if (queue->timers.count(key) == 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    queue->RemoveTimer(key);
    queue->UpdateReadiness();
    return TRUE;
  });
}

// Gives a host with its own loop one descriptor to poll, readable while something is pending or a
// timer is due. The queue owns it and closes it in its destructor, so the caller must not. Later
// calls on the thread return the same one.
extern "C" int WinapiMessageFd(void) {
  return Guarded<int>(-1, [&]() -> int {
    std::shared_ptr<ThreadQueue> queue = CurrentQueue();
    std::lock_guard<std::mutex> lock(queue->mutex);
    if (queue->epollFd >= 0) return queue->epollFd;
    const int eventFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const int timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    const int epollFd = epoll_create1(EPOLL_CLOEXEC);
    // All three are attempted before checking, so the failure path closes just those that opened
    // and leaves the queue's fields untouched, and a later call can try again.
    bool ok = eventFd >= 0 && timerFd >= 0 && epollFd >= 0;
    if (ok) {
      epoll_event event = {};
      event.events = EPOLLIN;
      event.data.fd = eventFd;
      ok = epoll_ctl(epollFd, EPOLL_CTL_ADD, eventFd, &event) == 0;
      event.data.fd = timerFd;
      ok = ok && epoll_ctl(epollFd, EPOLL_CTL_ADD, timerFd, &event) == 0;
    }
    if (!ok) {
      if (eventFd >= 0) close(eventFd);
      if (timerFd >= 0) close(timerFd);
      if (epollFd >= 0) close(epollFd);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return -1;
    }
    queue->eventFd = eventFd;
    queue->timerFd = timerFd;
    queue->epollFd = epollFd;
    // Describes the new descriptors: nothing signalled, no timer armed. UpdateReadiness acts on
    // differences from this state, so messages and timers that were there before the call show up
    // now. It needs epollFd set, as it does nothing while that is negative.
    queue->eventSignalled = false;
    queue->armedDue = -1;
    queue->UpdateReadiness();
    return epollFd;
  });
}

// Handles one batch for a host whose descriptor became readable. FALSE means quit was taken, and
// only then is *exitCode written; messages behind it stay queued.
extern "C" BOOL WinapiDispatchReady(int* exitCode) {
  std::shared_ptr<ThreadQueue> queue = CurrentQueue();
  // What is ready now; anything that arrives while dispatching waits.
  size_t budget;
  {
    std::lock_guard<std::mutex> lock(queue->mutex);
    // A bound on the number of messages, so a handler that keeps posting cannot hold the host
    // here. Two posted messages, a quit and one due timer give 4. The loop ends sooner if handlers
    // remove what was counted.
    budget = queue->posted.size() + (queue->quitPending ? 1 : 0);
    const int64_t now = MonotonicNs();
    for (auto& entry : queue->schedule) {
      if (entry.first.first > now) break;
      ++budget;
    }
  }
  MSG msg;
  while (budget-- > 0 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      if (exitCode != nullptr) *exitCode = static_cast<int>(msg.wParam);
      return FALSE;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return TRUE;
}

namespace {

// Runs fn on the timer (hwnd, id) under its queue's lock; false if none.
// With `owner`, the queue is kept there, alive after the unlock.
template <typename Fn>
bool WithTimer(HWND hwnd, UINT_PTR idEvent, Fn fn, std::shared_ptr<ThreadQueue>* owner = nullptr) {
  WindowRef record;
  if (!LookupWindow(hwnd, &record)) return false;
  std::lock_guard<std::mutex> lock(record.owner->mutex);
  const TimerKey key{hwnd, idEvent};
  auto it = record.owner->timers.find(key);
  if (it == record.owner->timers.end()) return false;
  // fn runs with the queue's mutex held, so it must not call anything that locks that queue again.
  fn(*record.owner, key, it->second);
  if (owner != nullptr) *owner = record.owner;
  return true;
}

}  // namespace

// Only makes the timer due now; its procedure runs when the owner thread retrieves and dispatches
// the message. The period is unchanged and counts from that retrieval. Works from any thread.
extern "C" BOOL WinapiFireTimerNow(HWND hwnd, UINT_PTR idEvent) {
  return Guarded<BOOL>(FALSE, [&]() -> BOOL {
    std::shared_ptr<ThreadQueue> owner;
    if (!WithTimer(hwnd, idEvent, [](ThreadQueue& queue, const TimerKey& key, Timer& timer) {
          queue.Schedule(key, timer, MonotonicNs());
          queue.UpdateReadiness();
        }, &owner)) {
      return FALSE;
    }
    owner->Wake();
    NoteActivity();
    return TRUE;
  });
}

extern "C" BOOL WinapiGetTimerInfo(HWND hwnd, UINT_PTR idEvent, UINT* elapse,
                                   TIMERPROC* timerFunc) {
  return Guarded<BOOL>(FALSE, [&]() -> BOOL {
    return WithTimer(hwnd, idEvent, [&](ThreadQueue&, const TimerKey&, Timer& timer) {
      // Gives the elapse after SetTimer's clamping. If there is no such timer, neither output is
      // written.
      if (elapse != nullptr) *elapse = timer.elapse;
      if (timerFunc != nullptr) *timerFunc = timer.proc;
    }) ? TRUE : FALSE;
  });
}

extern "C" void WinapiSetPostRefusedObserver(WinapiPostRefusedObserver observer, void* context) {
  std::lock_guard<std::mutex> lock(refusedMutex);
  // Both are set under one lock, so NotifyRefused never pairs a new observer with an old context.
  // A null observer turns notification off.
  refusedObserver = observer;
  refusedContext = context;
}

// Counts the calling thread's timers only, due or not, whereas the USER object quota spans the
// process.
extern "C" size_t WinapiTimerCount(void) {
  return Guarded<size_t>(0, [&]() -> size_t {
    std::shared_ptr<ThreadQueue> queue = CurrentQueue();
    std::lock_guard<std::mutex> lock(queue->mutex);
    return queue->timers.size();
  });
}
