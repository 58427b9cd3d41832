// The channel's clock: the platform's monotonic counter
// (QueryPerformanceCounter), as a std::chrono clock. Every time the channel
// keeps is read on it: the deadlines of its waits, the cork's wait and how
// long a kept buffer has lain unused. The Linux stand-in of the platform can
// make it virtual (virtual_time.h); its counter then counts the virtual
// clock's nanoseconds, so a deadline on this clock is one on that clock.
#ifndef TAMO_KIVIPC_CHANNELCLOCK_H
#define TAMO_KIVIPC_CHANNELCLOCK_H

#include <chrono>
#include <cstdint>

namespace kivipc {

struct ChannelClock {
  using rep = int64_t;
  using period = std::nano;
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<ChannelClock>;
  static constexpr bool is_steady = true;

  static time_point now() noexcept;
};

}  // namespace kivipc

#endif
