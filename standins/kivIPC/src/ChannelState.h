// What a channel knows, whatever carries its bytes: the bounded send queue, the
// received packets and how many of them a wait has announced, the disconnect
// (reported once) and the close. Callers on every thread meet it only under
// mutex_.
//
// A wait with no packet to announce reads the connection itself, through the
// platform's Receiver (ChannelUnix.cpp, ChannelWin32.cpp): one waiter at a
// time (reading_), while other waiters sleep on events_ until it is done. So a
// packet goes from the connection to the waiter's caller with no hand-over
// between threads. The state of a read in progress belongs to the Receiver,
// so a wait that times out leaves it for the next one.
//
// The platform's I/O thread only writes what cannot be written at once. It
// alone removes frames from the send queue, so the bytes that NextToWrite
// points at stay put until that thread calls Written or Lose. A sender writes
// to the connection itself only while the queue is empty (so the I/O thread
// is not writing), outside mutex_ but marked by directWrite_, which holds the
// I/O thread and other senders back; what the connection does not take at
// once goes to the front of the queue for the I/O thread.
//
// Received data is bounded: while the packets not yet taken hold the receive
// limit or more, no waiter reads (they sleep on events_), so the peer's writes
// wait; a take that brings them back under the limit wakes the waiters.
// Nothing is dropped or reordered.
//
// Sends made while their thread works through a batch of received packets are
// corked: the thread that took a packet, sending while more packets wait for
// it, adds its frame to corked_ and makes no write. The batch's frames then go
// to the connection together: with the next send that is not corked, when a
// take leaves no packet waiting, or kCorkWaitMs after the first of them was
// corked, when the I/O thread (woken by that first one, and otherwise waiting
// without a time limit) queues them itself. Corked frames are always younger
// than every queued frame, so the order of the wire stays the order of the ids.
#ifndef TAMO_KIVIPC_CHANNELSTATE_H
#define TAMO_KIVIPC_CHANNELSTATE_H

#include "kivIPC.h"
#include "standins/kivIPC/src/ChannelClock.h"
#include "standins/kivIPC/src/RequestIdSequence.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kivipc {

// Bytes to write that lie in the caller's memory.
struct Piece {
  const char* data;
  size_t size;
};

// Writes to the connection what it takes at once of the pieces, one after the
// other, without waiting: the number of bytes written, 0 when it would wait or
// failed (the I/O thread then meets the failure itself).
class ImmediateWriter {
 public:
  static constexpr size_t kMostPieces = 2;
  virtual size_t WriteNow(const Piece* pieces, size_t count) = 0;

 protected:
  ~ImmediateWriter() = default;
};

// Reads the connection for a waiter.
class Receiver {
 public:
  // Waits until `deadline` (with no limit when `unlimited`) for bytes on the
  // connection, reads them and appends the packets they complete to
  // `packets`; returns once there are packets, at the deadline, or when the
  // channel stops. False when the connection is lost, with the reason to
  // report ("" for a clean end). Throws nothing.
  virtual bool Receive(ChannelClock::time_point deadline, bool unlimited,
                       std::vector<SharePacket*>& packets, std::string& reason) = 0;
  // A waiter found the connection lost (the state says so already).
  virtual void ConnectionLost() = 0;

 protected:
  ~Receiver() = default;
};

class ChannelState {
 public:
  // receiveLimit: bytes of untaken packets (data and bookkeeping) at which
  // reading stops; firstRequestId: the id of the first request (1 when it is
  // not in 1..INT32_MAX); cork: sends are corked as below (a connection
  // whose writes cost nothing, as the loopback's, does without).
  explicit ChannelState(size_t receiveLimit = KIV_IPC_MAX_RECEIVE_BACKLOG,
                        int32_t firstRequestId = 1, bool cork = true)
      : receiveLimit_(receiveLimit), cork_(cork), ids_(firstRequestId) {}
  ~ChannelState();
  ChannelState(const ChannelState&) = delete;
  ChannelState& operator=(const ChannelState&) = delete;

  // The results of the C operations of the same names (kivIPC.h). A send that
  // returns an id has written its frame through `writer` (which may be null)
  // or queued what is left of it; `wake` then says whether the I/O thread must
  // be woken: only when the queue was empty, as otherwise it is writing already.
  int32_t SendRequest(const char* destApp, const void* data, int32_t length,
                      ImmediateWriter* writer, bool& wake);
  // With no packet to announce, reads through `receiver` (when it is not null
  // and no other waiter reads) or sleeps until there is something to do.
  int32_t WaitForEvent(uint32_t timeoutMs, Receiver* receiver);
  // `wake` becomes true when the I/O thread must be woken: this take queued
  // the corked frames for it to write. Corked frames that this take releases
  // are written through `writer` when it can. A take that lets reading go on
  // wakes the waiters itself.
  SharePacket* TakePacket(ImmediateWriter* writer, bool& wake);
  bool Disconnected();
  // False when the channel was closed already; the caller then need not wake.
  bool Close();

  // For the I/O thread: the channel is closed or its connection lost, so
  // nothing is to be written any more.
  bool Ended();
  // Waits until no waiter is reading; once Ended, none starts again.
  void AwaitNoReader();
  // How long the I/O thread may wait before it passes through its loop again:
  // no limit (0xFFFFFFFF) unless frames are corked, and then until they are
  // due to go.
  uint32_t IdleWaitMs();
  static constexpr uint32_t kCorkWaitMs = 1;
  // Frames are corked only while the cork holds less than this; a larger
  // frame, or one that would pass it, releases the cork.
  static constexpr size_t kCorkBytes = 64 * 1024;
  // The unwritten rest of the oldest queued frame, after the corked frames
  // join the queue once they are due; false when nothing is queued.
  bool NextToWrite(const char*& data, size_t& size);
  // n bytes of what NextToWrite gave were written.
  void Written(size_t n);
  // The peer takes no more data: drop the queue and refuse further sends, but
  // keep reading what it sent before it left.
  void StopWriting();
  // The connection ended; a non-empty reason goes to the debugger output
  // first. Nothing happens when the channel is closed or lost already.
  void Lose(const std::string& reason);

  // For tests: the bytes the untaken packets hold, whether a waiter has found
  // reading held back (no waiter then reads until a take lets it), and how
  // often the channel has gone to wait for its connection (each pass of the
  // I/O thread's loop asks IdleWaitMs once; each read by a waiter counts one).
  size_t UndeliveredBytes();
  size_t SpareFrameBytes();
  uint64_t IoPasses();
  bool ReadingHeldBack();
  // Waits up to timeoutMs until a waiter holds reading back; its result.
  bool AwaitReadingHeldBack(uint32_t timeoutMs);

 private:
  // Reads through `receiver` as the one reading waiter, with the lock let go
  // meanwhile, then queues the packets and wakes the other waiters.
  void ReadFor(std::unique_lock<std::mutex>& lock, ChannelClock::time_point deadline,
               bool unlimited, Receiver& receiver);
  // Wakes the waiters, on the real clock and on the virtual one.
  void NotifyWaiters();
  // Whether a waiter may start to read now.
  bool MayRead(const Receiver* receiver) const {
    return receiver != nullptr && !closed_ && !disconnected_ && !reading_;
  }
  // Whether a sender may write to the connection itself now: nothing is
  // queued or being written, and there is a writer.
  bool MayWriteDirectly(const ImmediateWriter* writer) const {
    return writer != nullptr && sendQueue_.empty() && !directWrite_;
  }
  // Writes the pieces through `writer` outside the lock, marked by
  // directWrite_; MayWriteDirectly must hold. The bytes written. With `rest`,
  // what was not written is copied there, still outside the lock (into
  // spareFrame_ when it is large); it is left empty when that fails.
  size_t WriteDirectly(std::unique_lock<std::mutex>& lock, const Piece* pieces, size_t count,
                       ImmediateWriter& writer, std::string* rest);
  // Keeps the buffer of a large written frame for the next large rest.
  void KeepSpare(std::string& frame);
  // Queues `frame` from `offset` on in front of the frames queued meanwhile,
  // unless the connection is gone (the queue with it); sets `wake`. False
  // when that fails, which leaves the stream out of step: writing stops.
  bool QueueUnwritten(std::string&& frame, size_t offset, bool& wake);
  // Writes `bytes` (frames not yet counted in the queue) through `writer` when
  // MayWriteDirectly, else queues them; what the connection does not take is
  // queued in front. `wake` as for SendRequest. False when they could be
  // neither written nor queued.
  bool WriteOrQueue(std::unique_lock<std::mutex>& lock, std::string&& bytes,
                    ImmediateWriter* writer, bool& wake);
  // Takes the corked frames out of the cork, uncounted, for WriteOrQueue.
  std::string Uncork();

  std::mutex mutex_;
  std::condition_variable events_;
  std::deque<SharePacket*> packets_;
  size_t unreported_ = 0;          // packets not yet announced by a wait
  const size_t receiveLimit_;
  const bool cork_;
  size_t undeliveredBytes_ = 0;    // held by packets_
  bool reading_ = false;           // a waiter is reading the connection
  bool readingHeldBack_ = false;   // a waiter last found the untaken packets at the limit
  bool disconnected_ = false;      // the connection is gone (peer left, or a fault)
  bool disconnectReported_ = false;
  bool losing_ = false;            // Lose has begun
  bool closed_ = false;            // ChannelClose was called
  bool writeFailed_ = false;       // the peer stopped taking data; reads go on to the end
  std::deque<std::string> sendQueue_;
  size_t sendOffset_ = 0;          // bytes of sendQueue_.front() already written
  size_t queuedBytes_ = 0;         // unwritten bytes in sendQueue_
  bool directWrite_ = false;       // a sender is writing its frame to the connection
  size_t directBytes_ = 0;         // the size of that frame
  // A large frame's buffer, for a later large frame that is queued or for the
  // rest of a later large send that is written at once: a fresh one
  // costs a page fault for every page it fills. Freed when a wait times out
  // after it has lain unused for PacketBlockCache::kIdleRelease.
  static constexpr size_t kSpareFrameBytes = size_t{1} << 20;
  std::string spareFrame_;
  ChannelClock::time_point spareAt_;
  std::string corked_;             // corked frames, counted in queuedBytes_
  ChannelClock::time_point corkedAt_;  // when the first of them was corked
  std::thread::id corkOwner_;      // the thread that took the latest packet
  uint64_t ioPasses_ = 0;          // calls of IdleWaitMs
  RequestIdSequence ids_;
  // Touched by the reading waiter only.
  std::vector<SharePacket*> arrived_;  // packets of the current read, not yet queued
};

}  // namespace kivipc

#endif
