// The channel's I/O on Windows: a waiter keeps one overlapped read on the pipe
// and waits on its event together with the stop event; the I/O thread keeps at
// most one overlapped write, waited on together with its wake event.
#include "standins/kivIPC/src/Channel.h"

#include "standins/kivIPC/src/EndpointWin32.h"

#include <windows.h>

#include <algorithm>
#include <new>

namespace kivipc {
namespace {

constexpr size_t kWriteChunk = 1024 * 1024;
constexpr size_t kLargestRead = 16u << 20;

bool PeerGone(DWORD error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_NO_DATA;
}

// WaitForMultipleObjects's time limit until `deadline`, rounded up.
DWORD WaitTimeout(ChannelClock::time_point deadline, bool unlimited) {
  if (unlimited) return INFINITE;
  const auto left = deadline - ChannelClock::now();
  if (left.count() <= 0) return 0;
  return static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

// One overlapped write with its manual-reset event; leaving the scope cancels
// it and waits for it, so that its buffer is not released while the system
// may still read it.
struct PipeWrite {
  explicit PipeWrite(HANDLE pipe) : pipe_(pipe) {}
  ~PipeWrite() {
    if (pending) {
      ::CancelIoEx(pipe_, &overlapped);
      DWORD n = 0;
      ::GetOverlappedResult(pipe_, &overlapped, &n, TRUE);
    }
    if (event != nullptr) ::CloseHandle(event);
  }
  PipeWrite(const PipeWrite&) = delete;
  PipeWrite& operator=(const PipeWrite&) = delete;

  OVERLAPPED* Begin() {
    overlapped = OVERLAPPED{};
    overlapped.hEvent = event;
    return &overlapped;
  }
  bool Done() const { return pending && ::WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

  OVERLAPPED overlapped{};
  HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  bool pending = false;

 private:
  HANDLE pipe_;
};

}  // namespace

// The waiters' overlapped read: it may stay in flight between two waits,
// reading into the place the PacketReader gave it.
struct PendingRead {
  OVERLAPPED overlapped{};
  HANDLE event = nullptr;  // manual-reset
  bool pending = false;
};

void PendingReadDeleter::operator()(PendingRead* read) const {
  if (read->event != nullptr) ::CloseHandle(read->event);
  delete read;
}

PendingRead* Channel::NewPendingRead() {
  auto* read = new (std::nothrow) PendingRead;
  if (read == nullptr) return nullptr;
  read->event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (read->event == nullptr) {
    delete read;
    return nullptr;
  }
  return read;
}

bool Channel::OpenWakeSignal(WakeSignal& wake) {
  wake = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return wake != nullptr;
}

void Channel::CloseWakeSignal(WakeSignal wake) { ::CloseHandle(wake); }

// Run closes the pipe when the channel is done with it and leaves
// INVALID_HANDLE_VALUE in its place.
void Channel::CloseConnection(Connection pipe) {
  if (pipe != INVALID_HANDLE_VALUE) ::CloseHandle(pipe);
}

void Channel::Wake() { ::SetEvent(wake_); }

// Once the channel ends no read begins, so only a waiter reading then needs
// the stop event.
void Channel::StopReading() { ::SetEvent(stop_); }

// Only the I/O thread writes to the pipe: an overlapped write needs its
// operation to stay alive until it completes, and the thread owns those.
ImmediateWriter* Channel::ImmediateWriterOrNull() { return nullptr; }

size_t Channel::WriteNow(const Piece*, size_t) { return 0; }

void Channel::Run() {
  std::string reason;
  if (Serve(reason)) state_.Lose(reason);
  // No waiter reads from here on; the read left in flight is cancelled, and
  // closing our end lets the peer see the end at once.
  StopReading();
  state_.AwaitNoReader();
  if (pendingRead_->pending) {
    ::CancelIoEx(connection_, &pendingRead_->overlapped);
    DWORD n = 0;
    ::GetOverlappedResult(connection_, &pendingRead_->overlapped, &n, TRUE);
    pendingRead_->pending = false;
  }
  ::CloseHandle(connection_);
  connection_ = INVALID_HANDLE_VALUE;
}

bool Channel::ReadPackets(ChannelClock::time_point deadline, bool unlimited,
                          std::vector<SharePacket*>& packets, std::string& reason) {
  PendingRead& read = *pendingRead_;
  for (;;) {
    if (!read.pending) {
      char* at = nullptr;
      size_t room = 0;
      reader_.NextBuffer(at, room);
      read.overlapped = OVERLAPPED{};
      read.overlapped.hEvent = read.event;
      const auto size = static_cast<DWORD>(std::min(room, kLargestRead));
      if (!::ReadFile(connection_, at, size, nullptr, &read.overlapped)) {
        const DWORD e = ::GetLastError();
        if (PeerGone(e)) {
          reason = reader_.EndOfStream();
          return false;
        }
        if (e != ERROR_IO_PENDING) {
          reason = WinError("read from the peer failed", e);
          return false;
        }
      }
      read.pending = true;  // done at once or later, the event tells
    }
    HANDLE handles[2] = {read.event, stop_};
    const DWORD woken = ::WaitForMultipleObjects(2, handles, FALSE, WaitTimeout(deadline, unlimited));
    if (woken == WAIT_FAILED) {
      reason = WinError("waiting on the pipe failed", ::GetLastError());
      return false;
    }
    // Time is up, or the channel stops: the read stays in flight.
    if (woken != WAIT_OBJECT_0) return true;
    read.pending = false;
    DWORD n = 0;
    if (!::GetOverlappedResult(connection_, &read.overlapped, &n, FALSE)) {
      const DWORD e = ::GetLastError();
      // The thread that began the read has ended, which cancels its I/O; a
      // pipe read that is cancelled has moved no bytes, so it is begun again.
      if (e == ERROR_OPERATION_ABORTED) continue;
      reason = PeerGone(e) ? reader_.EndOfStream() : WinError("read from the peer failed", e);
      return false;
    }
    if (n > 0 && !reader_.Received(n, packets, reason)) return false;
    if (!packets.empty()) return true;
  }
}

bool Channel::WriteQueued(std::string& reason) {
  PipeWrite write(connection_);
  if (write.event == nullptr) {
    reason = WinError("cannot create the channel's events", ::GetLastError());
    return true;
  }
  const char* out = nullptr;
  size_t outSize = 0;
  for (;;) {
    if (state_.Ended()) return false;
    if (!write.pending && state_.NextToWrite(out, outSize)) {
      const auto size = static_cast<DWORD>(std::min(outSize, kWriteChunk));
      if (::WriteFile(connection_, out, size, nullptr, write.Begin())) {
        write.pending = true;
      } else {
        const DWORD e = ::GetLastError();
        if (e == ERROR_IO_PENDING) {
          write.pending = true;
        } else if (PeerGone(e)) {
          // What the peer sent before it left may still be waiting to be read:
          // stop sending and let the reads reach the end of the stream.
          state_.StopWriting();
        } else {
          reason = WinError("write to the peer failed", e);
          return true;
        }
      }
    }

    // The write's event only while it is in flight: a finished one stays signalled.
    HANDLE handles[2] = {wake_, write.event};
    const DWORD count = write.pending ? 2 : 1;
    // IdleWaitMs is INFINITE unless frames are corked.
    if (::WaitForMultipleObjects(count, handles, FALSE, state_.IdleWaitMs()) == WAIT_FAILED) {
      reason = WinError("waiting on the pipe failed", ::GetLastError());
      return true;
    }

    DWORD n = 0;
    if (write.Done()) {
      write.pending = false;
      if (::GetOverlappedResult(connection_, &write.overlapped, &n, FALSE)) {
        state_.Written(n);
      } else if (PeerGone(::GetLastError())) {
        state_.StopWriting();
      } else {
        reason = WinError("write to the peer failed", ::GetLastError());
        return true;
      }
    }
  }
}

}  // namespace kivipc
