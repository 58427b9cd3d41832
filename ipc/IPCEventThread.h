// The worker thread that waits on the manager's channel and posts its events
// to the manager's message window, where the host thread handles them. Packet
// events are counted: one IPC_MSG_PACKET is posted when the count leaves 0, and
// the window procedure takes the whole count and fetches that many packets, so
// a burst of answers costs one posted message and one host wake-up.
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

  // Host thread: the packet events announced since the last call (the count
  // starts again from 0, and the next event posts a message again).
  int TakeAnnouncedPackets() { return announcedPackets.exchange(0, std::memory_order_acq_rel); }
  // Host thread: gives back `count` announced packets that were not fetched
  // yet; the caller posts IPC_MSG_PACKET itself.
  void ReturnAnnouncedPackets(int count) {
    announcedPackets.fetch_add(count, std::memory_order_acq_rel);
  }

 private:
  // Posts `message` to `window`; retries while the queue is full and no stop is
  // requested. False when the message could not be posted.
  bool Notify(HWND window, UINT message);

  std::atomic<int> announcedPackets{0};
};

#endif
