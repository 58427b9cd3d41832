// Last error, thread ids, time, and the test hook that makes calls fail.
#include <windows.h>
#include "platform_test_hooks.h"
#include "PlatformState.h"
#include "virtual_time.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Clock readings all derive from winapi::MonotonicNs, so ticks and the performance counter agree;
// the last error is per thread, while armed failures are shared by the whole process.
thread_local DWORD lastError = ERROR_SUCCESS;

// Indexed directly by WinapiFailPoint, whose values end at 3; a larger value needs more slots and
// both bounds checks raised.
std::atomic<bool> failNext[4];

}  // namespace

namespace winapi {

bool ConsumeFailPoint(int point) {
  if (point < 0 || point >= 4) return false;
  // Reads and disarms in one atomic step, so one arming fails one call even when threads race.
  return failNext[point].exchange(false);
}

}  // namespace winapi

extern "C" void WinapiFailNext(WinapiFailPoint point) {
  const int index = static_cast<int>(point);
  if (index >= 0 && index < 4) failNext[index].store(true);
}

extern "C" DWORD WINAPI GetLastError(void) { return lastError; }

extern "C" VOID WINAPI SetLastError(DWORD error) { lastError = error; }

extern "C" DWORD WINAPI GetCurrentThreadId(void) {
  return static_cast<DWORD>(syscall(SYS_gettid));
}

extern "C" DWORD WINAPI GetTickCount(void) {
  // The cast keeps the low 32 bits, so the count wraps to 0 after about 49.7 days.
  return static_cast<DWORD>(winapi::MonotonicNs() / 1000000);
}

extern "C" ULONGLONG WINAPI GetTickCount64(void) {
  return static_cast<ULONGLONG>(winapi::MonotonicNs() / 1000000);
}

extern "C" BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (count == nullptr) return FALSE;
  count->QuadPart = winapi::MonotonicNs();
  return TRUE;
}

extern "C" BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (frequency == nullptr) return FALSE;
  frequency->QuadPart = 1000000000;
  return TRUE;
}

extern "C" VOID WINAPI Sleep(DWORD milliseconds) {
  if (WinapiVirtualTimeEnabled()) {
    // Widened before multiplying: 5000 ms is 5,000,000,000 ns, beyond 32 bits. Any activity can
    // end a virtual wait early, hence the loop up to this fixed deadline.
    const int64_t due = winapi::MonotonicNs() + static_cast<int64_t>(milliseconds) * 1000000;
    while (winapi::MonotonicNs() < due) WinapiVirtualSleep(WinapiVirtualSnapshot(), due);
    return;
  }
  timespec remaining;
  remaining.tv_sec = static_cast<time_t>(milliseconds / 1000);
  remaining.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000;
  // An interrupted nanosleep stores the unslept time in remaining, so the retry doesn't start
  // over.
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}
