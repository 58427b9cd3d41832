#include "programs/host/RealTimeWatchdog.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

bool RealTimeWatchdog::Start(std::chrono::milliseconds bound, void (*expire)(), int exitCode) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  try {
    thread_ = std::thread([this, deadline, expire, exitCode] {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (stopped_.wait_until(lock, deadline, [this] { return stop_; })) return;
      }
      expire();
      std::fflush(stdout);
      std::fflush(stderr);
      // _Exit, not exit: the other threads may run on for ever (a handler in
      // a loop, a script spinning), and exit's destructors and handlers would
      // wait for them or pull their state away while they run.
      std::_Exit(exitCode);
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void RealTimeWatchdog::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  stopped_.notify_all();
  thread_.join();
}
