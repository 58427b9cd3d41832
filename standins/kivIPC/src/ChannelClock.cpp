#include "standins/kivIPC/src/ChannelClock.h"

#include <windows.h>

namespace kivipc {
namespace {

int64_t CounterFrequency() {
  LARGE_INTEGER frequency;
  // Never fails on Windows XP and later; 1 keeps the arithmetic defined.
  if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0) return 1;
  return frequency.QuadPart;
}

}  // namespace

ChannelClock::time_point ChannelClock::now() noexcept {
  static const int64_t frequency = CounterFrequency();
  LARGE_INTEGER count;
  QueryPerformanceCounter(&count);
  // Whole seconds and the rest apart, so that the product cannot overflow.
  const int64_t seconds = count.QuadPart / frequency;
  const int64_t rest = count.QuadPart % frequency;
  return time_point(duration(seconds * 1000000000 + rest * 1000000000 / frequency));
}

}  // namespace kivipc
