// The worker thread that waits on the manager's channel and posts its events
// to the manager's message window, where the host thread handles them.
// Received packets are announced with a flag: IPC_MSG_PACKET is posted only
// when the flag was clear, and the host thread's tick clears it before it
// fetches, so a burst of answers costs one posted message and one wake-up.
#ifndef TAMO_IPC_IPCEVENTTHREAD_H
#define TAMO_IPC_IPCEVENTTHREAD_H

#include "ipc/Thread.h"

#include <atomic>

class IPCEventThread : public Thread {
 public:
  // Channel wait limit: bounds how long a stop request waits.
  static constexpr DWORD kChannelWaitMs = 1000;
  // Pause before posting again to a full message queue.
  static constexpr DWORD kRetryDelayMs = 10;

  unsigned Run() override;

  // Sets the flag; true when it was clear, and the caller then posts
  // IPC_MSG_PACKET (or makes sure a tick comes otherwise).
  bool Announce() { return !announced.exchange(true); }
  // Host thread, before it fetches: packets from now on are announced anew.
  void ClearAnnouncement() { announced.store(false); }

 private:
  // Posts `message` to `window`; retries while the queue is full and no stop is
  // requested. False when the message could not be posted.
  bool Notify(HWND window, UINT message);

  std::atomic<bool> announced{false};
};

#endif
