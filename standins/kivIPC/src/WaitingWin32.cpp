// The channel's waits on Windows: the system's clock, which is never virtual.
#include "standins/kivIPC/src/Waiting.h"

namespace kivipc {

bool VirtualTime() { return false; }

uint64_t ActivitySnapshot() { return 0; }

void SleepUntilActivity(uint64_t, ChannelClock::time_point, bool, Deadline) {}

void NoteWaitersChange() {}

}  // namespace kivipc
