// The channel's waits in the Linux stand-in: on its clock, virtual or real.
#include "standins/kivIPC/src/Waiting.h"

#include <virtual_time.h>

namespace kivipc {

bool VirtualTime() { return WinapiVirtualTimeEnabled() != FALSE; }

uint64_t ActivitySnapshot() { return WinapiVirtualSnapshot(); }

void SleepUntilActivity(uint64_t seen, ChannelClock::time_point deadline, bool unlimited,
                        Deadline kind) {
  const int64_t deadlineNs = unlimited ? -1 : deadline.time_since_epoch().count();
  if (kind == Deadline::Soft) {
    WinapiVirtualSleepSoft(seen, deadlineNs);
  } else {
    WinapiVirtualSleep(seen, deadlineNs);
  }
}

void NoteWaitersChange() {
  if (VirtualTime()) WinapiVirtualActivity();
}

}  // namespace kivipc
