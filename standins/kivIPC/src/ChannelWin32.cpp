// The channel's I/O thread on Windows: one overlapped read and at most one
// overlapped write on the pipe, waited on together with the wake event.
#include "standins/kivIPC/src/Channel.h"

#include "standins/kivIPC/src/EndpointWin32.h"

#include <windows.h>

#include <algorithm>

namespace kivipc {
namespace {

constexpr DWORD kReadChunk = 64 * 1024;
constexpr size_t kWriteChunk = 1024 * 1024;

bool PeerGone(DWORD error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_NO_DATA;
}

// One overlapped operation with its manual-reset event.
struct PipeOperation {
  OVERLAPPED overlapped{};
  HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  bool pending = false;

  ~PipeOperation() {
    if (event != nullptr) ::CloseHandle(event);
  }
  OVERLAPPED* Begin() {
    overlapped = OVERLAPPED{};
    overlapped.hEvent = event;
    return &overlapped;
  }
  bool Done() const { return pending && ::WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }
};

// The channel's operations on the pipe. Leaving the scope cancels what is still
// in flight and waits for it, so no buffer is released while the system may
// still write to it or read from it.
class PipeOperations {
 public:
  explicit PipeOperations(HANDLE pipe) : pipe_(pipe) {}
  ~PipeOperations() {
    for (PipeOperation* op : {&read, &write}) {
      if (!op->pending) continue;
      ::CancelIoEx(pipe_, &op->overlapped);
      DWORD n = 0;
      ::GetOverlappedResult(pipe_, &op->overlapped, &n, TRUE);
    }
  }
  PipeOperations(const PipeOperations&) = delete;
  PipeOperations& operator=(const PipeOperations&) = delete;

  bool Ready() const { return read.event != nullptr && write.event != nullptr; }

  PipeOperation read;
  PipeOperation write;

 private:
  HANDLE pipe_;
};

}  // namespace

bool Channel::OpenWakeSignal(WakeSignal& wake) {
  wake = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return wake != nullptr;
}

void Channel::CloseWakeSignal(WakeSignal wake) { ::CloseHandle(wake); }

// Run closes the pipe when the I/O thread is done with it and leaves
// INVALID_HANDLE_VALUE in its place.
void Channel::CloseConnection(Connection pipe) {
  if (pipe != INVALID_HANDLE_VALUE) ::CloseHandle(pipe);
}

void Channel::Wake() { ::SetEvent(wake_); }

// Only the I/O thread writes to the pipe: an overlapped write needs its
// operation to stay alive until it completes, and the thread owns those.
ImmediateWriter* Channel::ImmediateWriterOrNull() { return nullptr; }

size_t Channel::WriteNow(const char*, size_t) { return 0; }

void Channel::Run() {
  std::string reason;
  const bool lost = Serve(reason);
  // Closing our end lets the peer see the end at once. Only this thread uses
  // the pipe, and Serve has finished every operation on it.
  ::CloseHandle(connection_);
  connection_ = INVALID_HANDLE_VALUE;
  if (lost) state_.Lose(reason);
}

bool Channel::MoveBytes(std::string& reason) {
  std::unique_ptr<char[]> chunk(new char[kReadChunk]);
  PipeOperations ops(connection_);
  if (!ops.Ready()) {
    reason = WinError("cannot create the channel's events", ::GetLastError());
    return true;
  }
  const char* out = nullptr;
  size_t outSize = 0;
  for (;;) {
    if (state_.Closed()) return false;
    // While reading is held back no read is in flight, so the pipe keeps what
    // the peer writes and its writes wait.
    if (!ops.read.pending && state_.ReadingAllowed()) {
      if (!::ReadFile(connection_, chunk.get(), kReadChunk, nullptr, ops.read.Begin())) {
        const DWORD e = ::GetLastError();
        if (PeerGone(e)) {
          reason = state_.EndOfStream();
          return true;
        }
        if (e != ERROR_IO_PENDING) {
          reason = WinError("read from the peer failed", e);
          return true;
        }
      }
      ops.read.pending = true;  // done at once or later, the event tells
    }
    if (!ops.write.pending && state_.NextToWrite(out, outSize)) {
      const auto size = static_cast<DWORD>(std::min(outSize, kWriteChunk));
      if (::WriteFile(connection_, out, size, nullptr, ops.write.Begin())) {
        ops.write.pending = true;
      } else {
        const DWORD e = ::GetLastError();
        if (e == ERROR_IO_PENDING) {
          ops.write.pending = true;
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

    // The events of operations in flight only: a finished one stays signalled.
    HANDLE handles[3] = {wake_};
    DWORD count = 1;
    if (ops.read.pending) handles[count++] = ops.read.event;
    if (ops.write.pending) handles[count++] = ops.write.event;
    // IdleWaitMs is INFINITE unless frames are corked.
    if (::WaitForMultipleObjects(count, handles, FALSE, state_.IdleWaitMs()) == WAIT_FAILED) {
      reason = WinError("waiting on the pipe failed", ::GetLastError());
      return true;
    }

    DWORD n = 0;
    if (ops.write.Done()) {
      ops.write.pending = false;
      if (::GetOverlappedResult(connection_, &ops.write.overlapped, &n, FALSE)) {
        state_.Written(n);
      } else if (PeerGone(::GetLastError())) {
        state_.StopWriting();
      } else {
        reason = WinError("write to the peer failed", ::GetLastError());
        return true;
      }
    }
    if (ops.read.Done()) {
      ops.read.pending = false;
      if (!::GetOverlappedResult(connection_, &ops.read.overlapped, &n, FALSE)) {
        const DWORD e = ::GetLastError();
        reason = PeerGone(e) ? state_.EndOfStream() : WinError("read from the peer failed", e);
        return true;
      }
      if (n > 0 && !state_.Received(chunk.get(), n, reason)) return true;
    }
  }
}

}  // namespace kivipc
