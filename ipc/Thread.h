// A worker thread that runs Run() once, can be asked to stop, and is joined
// without a time limit by its owner before it is destroyed.
#ifndef TAMO_IPC_THREAD_H
#define TAMO_IPC_THREAD_H

#include <windows.h>

#include <atomic>

class Thread {
 public:
  Thread() = default;
  // Closes the handle; does not stop or wait for the thread (the owner joins first).
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // The thread's body; its result is the thread's exit code.
  virtual unsigned Run() = 0;

  // Creates the thread, once; false when already started or creation failed.
  bool Start();
  // Sets the stop flag, which Run() polls.
  void RequestStop();
  // Waits for the thread to end; the result of the wait, 0 when not started.
  DWORD Join();
  // After Join: closes the handle and returns to "not started", so that the
  // thread can be started again.
  void Reset();

  bool IsStopRequested() const { return stopRequested.load(std::memory_order_acquire); }
  bool IsStarted() const { return started; }
  HANDLE GetHandle() const { return handle; }

 private:
  static unsigned __stdcall ThreadProc(void* param);
  bool HasHandle() const;

  std::atomic<bool> running{false};
  bool started = false;
  std::atomic<bool> stopRequested{false};
  HANDLE handle = nullptr;
  unsigned threadId = 0;
};

#endif
