// The worker thread that waits on the manager's channel and posts its events
// to the manager's message window, where the host thread handles them. Packet
// events are counted: one IPC_MSG_PACKET is posted when the count leaves 0, and
// the window procedure takes a bounded batch of the count and fetches that many
// packets, so a burst of answers costs few posted messages and host wake-ups.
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

  // Before the thread starts on a new channel: nothing is announced.
  void ForgetAnnouncedPackets() { announcedPackets.store(0, std::memory_order_release); }

  // Counts one more packet event; true when the count left 0, and the caller
  // then posts IPC_MSG_PACKET.
  bool AnnouncePacket() { return announcedPackets.fetch_add(1, std::memory_order_acq_rel) == 0; }

  // Host thread: takes up to `limit` of the packet events announced so far;
  // `more` says whether any are left, and the caller then posts IPC_MSG_PACKET
  // itself. Only a take that leaves none makes the next event post again, so
  // a backlog is brought by one message at a time.
  int TakeAnnouncedPackets(int limit, bool& more) {
    int announced = announcedPackets.load(std::memory_order_acquire);
    int taken = 0;
    do {
      taken = announced < limit ? announced : limit;
    } while (!announcedPackets.compare_exchange_weak(announced, announced - taken,
                                                     std::memory_order_acq_rel));
    more = announced > taken;
    return taken;
  }

 private:
  // Posts `message` to `window`; retries while the queue is full and no stop is
  // requested. False when the message could not be posted.
  bool Notify(HWND window, UINT message);

  std::atomic<int> announcedPackets{0};
};

#endif
