// The transport's clock: the platform's monotonic counter
// (QueryPerformanceCounter), as a std::chrono clock. Deadlines, the answer
// grace and the tick budget are all measured on it, so that they follow
// whatever clock the platform keeps.
#ifndef TAMO_IPC_PLATFORMCLOCK_H
#define TAMO_IPC_PLATFORMCLOCK_H

#include <chrono>
#include <cstdint>

struct PlatformClock {
  using rep = int64_t;
  using period = std::nano;
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<PlatformClock>;
  static constexpr bool is_steady = true;

  static time_point now() noexcept;
};

#endif
