// A plain thread, outside virtual time, that ends the process once a bound of
// real time has passed: the end of a run that no timer of the message loop
// can end (a handler that never returns holds the virtual clock's turn; a
// script that loops on IPC.Run after the limit never lets the loop end).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class RealTimeWatchdog {
 public:
  RealTimeWatchdog() = default;
  ~RealTimeWatchdog() { Stop(); }
  RealTimeWatchdog(const RealTimeWatchdog&) = delete;
  RealTimeWatchdog& operator=(const RealTimeWatchdog&) = delete;

  // Once `bound` has passed without a Stop, calls expire() on the watchdog's
  // thread, flushes the standard streams and ends the process with exitCode.
  // False when the thread cannot be started.
  bool Start(std::chrono::milliseconds bound, void (*expire)(), int exitCode);
  void Stop();

 private:
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
  std::thread thread_;
};
