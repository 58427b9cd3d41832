// Waits of the channel, on its clock (ChannelClock.h), which the Linux
// stand-in can make virtual (virtual_time.h). Whoever changes what a waiter
// waits for calls NoteWaitersChange after the change, with or without the
// waiter's mutex held.
#ifndef TAMO_KIVIPC_WAITING_H
#define TAMO_KIVIPC_WAITING_H

#include "standins/kivIPC/src/ChannelClock.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kivipc {

// A soft deadline is one that a wait may pass: it ends at it or any time
// later, and under virtual time the clock does not jump to it alone
// (virtual_time.h). ChannelWaitForEvent's time limit is such a bound: a
// wait-and-look-again, never an event of its own.
enum class Deadline { Hard, Soft };

// The platform's part (WaitingUnix.cpp, WaitingWin32.cpp).
bool VirtualTime();
uint64_t ActivitySnapshot();
void SleepUntilActivity(uint64_t seen, ChannelClock::time_point deadline, bool unlimited,
                        Deadline kind);
void NoteWaitersChange();

// Waits on `changed`, with `lock` held around each check, until ready() or
// the deadline (never, when `unlimited`); the last result of ready().
template <typename Ready>
bool AwaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                ChannelClock::time_point deadline, bool unlimited, Ready ready,
                Deadline kind = Deadline::Hard) {
  if (!VirtualTime()) {
    if (unlimited) {
      changed.wait(lock, ready);
      return true;
    }
    return changed.wait_for(lock, deadline - ChannelClock::now(), ready);
  }
  while (!ready()) {
    if (!unlimited && ChannelClock::now() >= deadline) return false;
    // Taken under the lock, after the check: a change made after it wakes us.
    const uint64_t seen = ActivitySnapshot();
    lock.unlock();
    SleepUntilActivity(seen, deadline, unlimited, kind);
    lock.lock();
  }
  return true;
}

}  // namespace kivipc

#endif
