// The channel's waits in the Linux stand-in: on its clock, virtual or real.
#include "standins/kivIPC/src/Waiting.h"

#include <virtual_time.h>

namespace kivipc {

bool VirtualTime() { return WinapiVirtualTimeEnabled() != FALSE; }

uint64_t ActivitySnapshot() { return WinapiVirtualSnapshot(); }

void SleepUntilActivity(uint64_t seen, PlatformClock::time_point deadline, bool unlimited) {
  WinapiVirtualSleep(seen, unlimited ? -1 : deadline.time_since_epoch().count());
}

void NoteWaitersChange() {
  if (VirtualTime()) WinapiVirtualActivity();
}

}  // namespace kivipc
