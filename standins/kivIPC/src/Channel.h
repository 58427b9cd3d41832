// One connection to the destination peer, with its own I/O thread.
//
// The I/O thread alone touches the socket: it polls the socket and an eventfd
// (signalled on "frame queued" and on close), writes queued frames, reads
// response frames and turns them into packets. Callers on other threads meet it
// only under mutex_: senders append whole frames to the bounded send queue,
// waiters sleep on events_ until a packet, the disconnect or the close arrives.
#ifndef TAMO_KIVIPC_CHANNEL_H
#define TAMO_KIVIPC_CHANNEL_H

#include "kivIPC.h"
#include "standins/kivIPC/src/RequestIdSequence.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kivipc {

class Channel {
 public:
  // Takes a connected, non-blocking socket and starts the I/O thread. Null, with
  // the socket closed, when the thread or its resources cannot be had.
  static std::shared_ptr<Channel> Start(int socketFd);

  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // The results of the C operations of the same names (kivIPC.h).
  int32_t SendRequest(const char* destApp, const void* data, int32_t length);
  int32_t WaitForEvent(uint32_t timeoutMs);
  SharePacket* TakePacket();
  bool Disconnected();
  void Close();

  // Close, then wait for the I/O thread to end.
  void Shutdown();

 private:
  Channel(int socketFd, int wakeFd);
  void Run();
  void Serve();
  void Wake();
  // The connection ended; a non-empty reason goes to the debugger output.
  void Lose(const std::string& reason);
  // Writes what the socket takes now; false (with reason) when the peer has gone.
  bool WriteQueued(std::string& reason);
  bool Deliver(int32_t id, const std::string& bytes);

  const int socket_;
  const int wake_;
  std::thread io_;

  std::mutex mutex_;
  std::condition_variable events_;
  std::deque<SharePacket*> packets_;
  size_t unreported_ = 0;          // packets not yet announced by a wait
  bool disconnected_ = false;      // the connection is gone (peer left, or a fault)
  bool disconnectReported_ = false;
  bool closed_ = false;            // ChannelClose was called
  bool writeFailed_ = false;       // the peer stopped taking data; reads go on to the end
  std::deque<std::string> sendQueue_;
  size_t sendOffset_ = 0;          // bytes of sendQueue_.front() already written
  size_t queuedBytes_ = 0;         // unwritten bytes in sendQueue_
  RequestIdSequence ids_;
};

}  // namespace kivipc

#endif
