// Shared state of the platform stand-in: the per-thread message queues with
// their timers, and the process-wide table of window classes and windows.
// Lock order: the registry's mutex before a queue's mutex. No lock is held
// while a window procedure or timer procedure runs.
#ifndef TAMO_STANDIN_PLATFORM_STATE_H
#define TAMO_STANDIN_PLATFORM_STATE_H

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace winapi {

// Posted messages a thread's queue holds at most, as on Windows.
constexpr size_t kPostedMessageLimit = 10000;
// USER objects (windows and timers) the process may hold, as on Windows.
constexpr size_t kUserObjectLimit = 10000;

// Counts one more USER object; false, with ERROR_NO_MORE_USER_HANDLES, at the
// quota (UserObjects.cpp).
bool TakeUserObject();
void ReleaseUserObjects(size_t count);

// The platform's monotonic clock, real or virtual (VirtualClock.cpp).
int64_t MonotonicNs();
// Under virtual time, notes a change that a waiter may wait for.
void NoteActivity();
// Under virtual time, a thread of _beginthreadex leaves before its end is
// signalled: until NoteThreadEnd(true), the clock counts that end as an
// activity to come. False when the thread did not participate.
bool LeaveBeforeThreadEnd();
// The thread's end has been signalled (an activity); `departing` is what
// LeaveBeforeThreadEnd gave.
void NoteThreadEnd(bool departing);

struct TimerKey {
  HWND hwnd;
  UINT_PTR id;
  bool operator==(const TimerKey& other) const { return hwnd == other.hwnd && id == other.id; }
};

struct TimerKeyHash {
  size_t operator()(const TimerKey& key) const {
    return std::hash<uintptr_t>()(reinterpret_cast<uintptr_t>(key.hwnd)) * 31u ^
           std::hash<UINT_PTR>()(key.id);
  }
};

// Position in the schedule: due time (monotonic ns), then order of setting.
using DueKey = std::pair<int64_t, uint64_t>;

struct Timer {
  UINT elapse;
  TIMERPROC proc;
  DueKey due;
  bool retrieved;  // a WM_TIMER for it was removed from the queue and not yet dispatched
};

// One thread's queue: posted messages, quit request, the timers of its windows.
struct ThreadQueue {
  std::mutex mutex;
  DWORD threadId = 0;
  bool alive = true;
  std::deque<MSG> posted;
  bool quitPending = false;
  int quitCode = 0;
  std::unordered_set<HWND> windows;
  std::map<DueKey, TimerKey> schedule;
  std::unordered_map<TimerKey, Timer, TimerKeyHash> timers;
  uint64_t timerSequence = 0;

  // Readiness descriptor for hosts with their own loop, made on demand: an
  // epoll set of an eventfd (signalled while a message or quit is pending)
  // and a timerfd (armed for the earliest timer).
  int epollFd = -1;
  int eventFd = -1;
  int timerFd = -1;
  bool eventSignalled = false;
  int64_t armedDue = -1;

  ~ThreadQueue();
  // The owner thread's sleep until Wake() or the monotonic time dueNs (-1:
  // none): `lock` holds the mutex, which is let go while it sleeps and held
  // again after. It may return early; the caller looks at the queue again.
  void Sleep(std::unique_lock<std::mutex>& lock, int64_t dueNs);
  // Ends a Sleep() in progress or about to begin, for a change made to the
  // queue under the mutex: called after that unlock, so that the woken
  // thread finds the mutex free, by a caller that keeps the queue alive.
  void Wake();
  // A futex word instead of a condition variable: a thread woken from one
  // takes its mutex back as contended, which makes its next unlock a system
  // call. Sleep() waits on wakeCount without the mutex; Wake() moves it on and
  // makes the system call only while a thread sleeps.
  std::atomic<uint32_t> wakeCount{0};
  std::atomic<uint32_t> sleepers{0};
  // Brings the descriptors in line with the queue; the mutex is held.
  void UpdateReadiness();
  // Schedules (or reschedules) a timer; the mutex is held.
  void Schedule(const TimerKey& key, Timer& timer, int64_t dueNs);
  void RemoveTimer(const TimerKey& key);
  void RemoveWindow(HWND hwnd);
};

// Waits for the queue to change or until dueNs (< 0: no limit), on the real
// or the virtual clock; the queue's mutex is held by `lock`.
void WaitForQueue(ThreadQueue& queue, std::unique_lock<std::mutex>& lock, int64_t dueNs);

// The calling thread's queue, created on first use.
std::shared_ptr<ThreadQueue> CurrentQueue();

struct WindowRecord {
  WNDPROC proc = nullptr;
  std::shared_ptr<ThreadQueue> owner;
  std::wstring classKey;
  HINSTANCE instance = nullptr;
};

struct ClassRecord {
  WNDCLASSEXW wndClass;
  std::wstring name;  // as registered; wndClass.lpszClassName points into it
  ATOM atom;
  size_t windowCount;
};

struct Registry {
  std::mutex mutex;
  std::unordered_map<HWND, WindowRecord> windows;
  // Keyed by the folded class name and the instance.
  std::map<std::pair<std::wstring, HINSTANCE>, std::unique_ptr<ClassRecord>> classes;
  uintptr_t nextWindow = 0x10000;
  ATOM nextAtom = 0xC000;
};

Registry& TheRegistry();

// What the message functions need of a window.
struct WindowRef {
  WNDPROC proc = nullptr;
  std::shared_ptr<ThreadQueue> owner;
};

// Window's procedure and owner; false when it is no window.
bool LookupWindow(HWND hwnd, WindowRef* out);

// Destroys every window the queue's thread still owns (thread exit).
void DestroyThreadWindows(const std::shared_ptr<ThreadQueue>& queue);

bool ConsumeFailPoint(int point);

}  // namespace winapi

#endif
