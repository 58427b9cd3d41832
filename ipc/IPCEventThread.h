// The worker thread that waits on the manager's channel and posts each event
// to the manager's message window, where the host thread handles it.
#ifndef TAMO_IPC_IPCEVENTTHREAD_H
#define TAMO_IPC_IPCEVENTTHREAD_H

#include "ipc/Thread.h"

class IPCEventThread : public Thread {
 public:
  // Channel wait limit: bounds how long a stop request waits.
  static constexpr DWORD kChannelWaitMs = 1000;
  // Pause before posting again to a full message queue.
  static constexpr DWORD kRetryDelayMs = 10;

  unsigned Run() override;

 private:
  // Posts `message` to `window`; retries while the queue is full and no stop is
  // requested. False when the message could not be posted.
  bool Notify(HWND window, UINT message);
};

#endif
