// The channel's waits in the Linux stand-in: on its clock, virtual or real.
#include "standins/kivIPC/src/Waiting.h"

#include <virtual_time.h>

namespace kivipc {
namespace {

thread_local bool softDeadlines = false;

}  // namespace

SoftDeadlines::SoftDeadlines() : outer_(softDeadlines) { softDeadlines = true; }

SoftDeadlines::~SoftDeadlines() { softDeadlines = outer_; }

bool VirtualTime() { return WinapiVirtualTimeEnabled() != FALSE; }

uint64_t ActivitySnapshot() { return WinapiVirtualSnapshot(); }

void SleepUntilActivity(uint64_t seen, PlatformClock::time_point deadline, bool unlimited) {
  const int64_t deadlineNs = unlimited ? -1 : deadline.time_since_epoch().count();
  if (softDeadlines) {
    WinapiVirtualSleepSoft(seen, deadlineNs);
  } else {
    WinapiVirtualSleep(seen, deadlineNs);
  }
}

void NoteWaitersChange() {
  if (VirtualTime()) WinapiVirtualActivity();
}

}  // namespace kivipc
