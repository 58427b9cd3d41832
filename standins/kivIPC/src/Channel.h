// One connection to the destination peer, with its own I/O thread.
//
// The I/O thread reads the connection and writes what is queued. It waits on
// the connection and on a wake signal (raised when a frame is queued on an
// empty queue, on close, and when taking a packet lets held-back reading go
// on), writes queued frames, reads response frames and turns them into
// packets. On Unix a sender writes its frame itself when nothing is queued
// (ChannelState::SendRequest), which spares the hand-over to the I/O thread;
// the sends made while a batch of received packets is handed out are corked
// and written together. Everything the callers on other threads see lives in
// ChannelState. The connection is a Unix
// domain socket polled together with an eventfd (ChannelUnix.cpp), or on
// Windows a named pipe in overlapped mode waited on together with an event
// (ChannelWin32.cpp). Starting and ending a channel is the same on both
// (Channel.cpp).
#ifndef TAMO_KIVIPC_CHANNEL_H
#define TAMO_KIVIPC_CHANNEL_H

#include "standins/kivIPC/src/ChannelState.h"

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace kivipc {

#if defined(_WIN32)
using Connection = void*;  // HANDLE of a pipe opened for overlapped I/O
using WakeSignal = void*;  // HANDLE of an auto-reset event
#else
using Connection = int;  // a connected, non-blocking socket
using WakeSignal = int;  // an eventfd
#endif

class Channel : private ImmediateWriter {
 public:
  // Takes the connection and starts the I/O thread. Null, with the connection
  // closed, when the thread or its resources cannot be had.
  // receiveLimit and firstRequestId as for ChannelState.
  static std::shared_ptr<Channel> Start(Connection connection, size_t receiveLimit,
                                        int32_t firstRequestId = 1);

  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // The results of the C operations of the same names (kivIPC.h).
  int32_t SendRequest(const char* destApp, const void* data, int32_t length) {
    bool wake = false;
    const int32_t id = state_.SendRequest(destApp, data, length, ImmediateWriterOrNull(), wake);
    if (wake) Wake();
    return id;
  }
  int32_t WaitForEvent(uint32_t timeoutMs) { return state_.WaitForEvent(timeoutMs); }
  SharePacket* TakePacket() {
    bool wake = false;
    SharePacket* packet = state_.TakePacket(ImmediateWriterOrNull(), wake);
    if (wake) Wake();
    return packet;
  }
  bool Disconnected() { return state_.Disconnected(); }
  void Close() {
    if (state_.Close()) Wake();
  }

  // Close, then wait for the I/O thread to end.
  void Shutdown();

  // For tests (kivIPCTestHooks.h).
  ChannelState& State() { return state_; }

 private:
  Channel(Connection connection, WakeSignal wake, size_t receiveLimit, int32_t firstRequestId);
  void Run();
  // Moves bytes until the channel is closed (false) or the connection is lost
  // (true, with the reason to report, "" for a clean end). Running out of
  // memory loses the connection.
  bool Serve(std::string& reason);
  // The platform's loop behind Serve; it may throw std::bad_alloc.
  bool MoveBytes(std::string& reason);
  void Wake();
  // The platform's writer for senders on other threads, or null when only the
  // I/O thread may write to the connection.
  ImmediateWriter* ImmediateWriterOrNull();
  size_t WriteNow(const char* data, size_t size) override;

  // The platform's handles. OpenWakeSignal is false when no signal can be had.
  static bool OpenWakeSignal(WakeSignal& wake);
  static void CloseWakeSignal(WakeSignal wake);
  static void CloseConnection(Connection connection);

  ChannelState state_;
  Connection connection_;
  const WakeSignal wake_;
  std::thread io_;
};

}  // namespace kivipc

#endif
