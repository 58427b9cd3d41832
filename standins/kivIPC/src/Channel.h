// One connection to the destination peer.
//
// A waiter reads the connection itself (ChannelState::WaitForEvent, through
// Receive), waiting on it and on a stop signal raised when the channel closes
// or its connection is lost; the reader's state (PacketReader, and on Windows
// the overlapped read in flight) is the channel's, so a wait that times out
// leaves it for the next. The channel's I/O thread only writes: the frames
// queued because the connection did not take them at once, and corked frames
// once they are due, woken by a wake signal. On Unix a sender writes its frame
// itself when nothing is queued (ChannelState::SendRequest), which spares the
// hand-over to the I/O thread. Everything the callers on other threads see
// lives in ChannelState. The connection is a Unix domain socket polled
// together with an eventfd (ChannelUnix.cpp), or on Windows a named pipe in
// overlapped mode waited on together with an event (ChannelWin32.cpp).
// Starting and ending a channel is the same on both (Channel.cpp).
#ifndef TAMO_KIVIPC_CHANNEL_H
#define TAMO_KIVIPC_CHANNEL_H

#include "standins/kivIPC/src/ChannelEnd.h"
#include "standins/kivIPC/src/ChannelState.h"
#include "standins/kivIPC/src/PacketReader.h"

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace kivipc {

#if defined(_WIN32)
using Connection = void*;  // HANDLE of a pipe opened for overlapped I/O
using WakeSignal = void*;  // HANDLE of an event
#else
using Connection = int;  // a connected, non-blocking socket
using WakeSignal = int;  // an eventfd
#endif

// The platform's state of a read in progress beyond the PacketReader.
struct PendingRead;
struct PendingReadDeleter {
  void operator()(PendingRead* read) const;
};

class Channel : public ChannelEnd, private ImmediateWriter, private Receiver {
 public:
  // Takes the connection and starts the I/O thread. Null, with the connection
  // closed, when the thread or its resources cannot be had.
  // receiveLimit and firstRequestId as for ChannelState.
  static std::shared_ptr<Channel> Start(Connection connection, size_t receiveLimit,
                                        int32_t firstRequestId = 1);

  ~Channel() override;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // The results of the C operations of the same names (kivIPC.h).
  int32_t SendRequest(const char* destApp, const void* data, int32_t length) override {
    bool wake = false;
    const int32_t id = state_.SendRequest(destApp, data, length, ImmediateWriterOrNull(), wake);
    if (wake) Wake();
    return id;
  }
  int32_t WaitForEvent(uint32_t timeoutMs) override { return state_.WaitForEvent(timeoutMs, this); }
  SharePacket* TakePacket() override {
    bool wake = false;
    SharePacket* packet = state_.TakePacket(ImmediateWriterOrNull(), wake);
    if (wake) Wake();
    return packet;
  }
  bool Disconnected() override { return state_.Disconnected(); }
  void Close() override {
    if (!state_.Close()) return;
    Wake();
    StopReading();
  }

  // Close, then wait for the I/O thread to end.
  void Shutdown() override;

  // For tests (kivIPCTestHooks.h).
  ChannelState& State() override { return state_; }

 private:
  Channel(Connection connection, WakeSignal wake, WakeSignal stop, size_t receiveLimit,
          int32_t firstRequestId);
  // The I/O thread: Serve, then the end of the connection's use.
  void Run();
  // Writes until the channel ends (false) or a write loses the connection
  // (true, with the reason to report). Running out of memory loses the
  // connection.
  bool Serve(std::string& reason);
  // The platform's loop behind Serve; it may throw std::bad_alloc.
  bool WriteQueued(std::string& reason);
  // Wakes the I/O thread.
  void Wake();
  // Ends the reads of waiters at once, for good.
  void StopReading();
  // Receiver.
  bool Receive(ChannelClock::time_point deadline, bool unlimited,
               std::vector<SharePacket*>& packets, std::string& reason) override;
  void ConnectionLost() override;
  // The platform's loop behind Receive; it may throw std::bad_alloc.
  bool ReadPackets(ChannelClock::time_point deadline, bool unlimited,
                   std::vector<SharePacket*>& packets, std::string& reason);
  // The platform's writer for senders on other threads, or null when only the
  // I/O thread may write to the connection.
  ImmediateWriter* ImmediateWriterOrNull();
  size_t WriteNow(const Piece* pieces, size_t count) override;

  // The platform's handles. OpenWakeSignal is false when no signal can be had.
  static bool OpenWakeSignal(WakeSignal& wake);
  static PendingRead* NewPendingRead();
  static void CloseWakeSignal(WakeSignal wake);
  static void CloseConnection(Connection connection);

  ChannelState state_;
  Connection connection_;
  const WakeSignal wake_;
  const WakeSignal stop_;
  // Used by the reading waiter only (ChannelState::reading_).
  PacketReader reader_;
  std::unique_ptr<PendingRead, PendingReadDeleter> pendingRead_;
  std::thread io_;
};

}  // namespace kivipc

#endif
