#include "programs/peer/src/PipePeer.h"

#include <algorithm>
#include <cstdio>

namespace {

// Only has to differ from kStopKey: an operation is recognised by its OVERLAPPED, not by this key.
constexpr ULONG_PTR kPipeKey = 2;
// The most one ReadFile or WriteFile is given.
constexpr size_t kReadChunk = 16 * 1024 * 1024;
constexpr size_t kWriteChunk = 1024 * 1024;

// These errors count as an ordinary departure: callers then drop the client without a word, unless
// part of a frame was left unread.
bool PeerGone(DWORD error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_NO_DATA;
}

}  // namespace

PipePeer::PipePeer(LuaHandler& handler, kivipc::Listener& listener, HANDLE port)
    : core_(handler), listener_(listener), port_(port) {}

PipePeer::~PipePeer() {
  // Operations still in flight are cancelled and finished before their buffers go.
  for (auto& entry : clients_) {
    Client& c = *entry.second;
    ::CancelIoEx(c.pipe, nullptr);
    for (Operation* op : {&c.connect, &c.read, &c.write}) {
      DWORD n = 0;
      if (op->pending) ::GetOverlappedResult(c.pipe, &op->overlapped, &n, TRUE);
    }
    ::CloseHandle(c.pipe);
  }
}

int PipePeer::Run() {
  if (!Listen()) return 1;
  const auto find = [this](uint64_t serial) -> PeerChannel* {
    auto it = clients_.find(serial);
    return it == clients_.end() ? nullptr : it->second.get();
  };
  for (;;) {
    core_.FireDue(find);
    // A read in flight goes to the reader's base buffer or to a large one in
    // use, neither of which is let go.
    core_.ReleaseIdle([this](auto release) {
      for (auto& entry : clients_) release(*entry.second);
    });
    for (auto& entry : clients_) {
      Client& c = *entry.second;
      if (c.dead || !c.connected || c.write.pending) continue;
      if (c.held && !c.closing && !c.read.pending) {
        // Once its output has drained under the bound, the requests that wait go on.
        std::string reason;
        if (!core_.HandleHeld(c.serial, c, reason)) {
          Drop(c, reason);
          continue;
        }
        if (PeerCore::Reading(c)) StartRead(c);
      }
      if (!c.output.Empty()) {
        StartWrite(c);
      } else if (c.closing) {
        Drop(c, "");
      }
    }
    Reap();
    if (failed_) return 1;

    const int64_t due = core_.MsUntilNextDue();
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* overlapped = nullptr;
    const BOOL ok = ::GetQueuedCompletionStatus(port_, &bytes, &key, &overlapped,
                                                due < 0 ? INFINITE : static_cast<DWORD>(due));
    const DWORD error = ok ? 0 : ::GetLastError();
    if (overlapped == nullptr) {
      if (ok && key == kStopKey) return 0;
      if (error == WAIT_TIMEOUT) continue;
      std::fprintf(stderr, "kiv-peer: %s\n",
                   kivipc::WinError("waiting for the pipes failed", error).c_str());
      return 1;
    }
    Complete(*CONTAINING_RECORD(overlapped, Operation, overlapped), bytes, error);
  }
}

// The operation must not be pending, since its OVERLAPPED is cleared for reuse.
bool PipePeer::Begin(Operation& op, DWORD& error) {
  Client& c = *op.client;
  op.overlapped = OVERLAPPED{};
  BOOL done = FALSE;
  switch (op.kind) {
    case Kind::Connect:
      done = ::ConnectNamedPipe(c.pipe, &op.overlapped);
      break;
    case Kind::Read: {
      size_t room = 0;
      char* space = c.reader.Space(room);
      done = ::ReadFile(c.pipe, space, static_cast<DWORD>(std::min(room, kReadChunk)), nullptr,
                        &op.overlapped);
      break;
    }
    case Kind::Write: {
      ResponseOutput::Piece piece{nullptr, 0};
      c.output.Pending(&piece, 1);
      // Only the first piece is offered, up to kWriteChunk: a 2.5 MiB piece goes out in writes of
      // 1, 1 and 0.5 MiB if each is taken whole.
      const auto size = static_cast<DWORD>(std::min(piece.size, kWriteChunk));
      done = ::WriteFile(c.pipe, piece.data, size, nullptr, &op.overlapped);
      break;
    }
  }
  // An operation that is done at once still posts its completion to the port.
  error = done ? 0 : ::GetLastError();
  // ERROR_PIPE_CONNECTED is a failure here although a client is there: no packet will come for it,
  // so Listen must accept that client itself.
  op.pending = done || error == ERROR_IO_PENDING;
  return op.pending;
}

// Loops until one instance is really waiting: a client that is already connected, or already gone,
// uses up its instance, and another must take its place.
bool PipePeer::Listen() {
  for (;;) {
    std::string message;
    const HANDLE pipe = kivipc::NewInstance(listener_, message);
    if (pipe == INVALID_HANDLE_VALUE) {
      std::fprintf(stderr, "kiv-peer: %s\n", message.c_str());
      failed_ = true;
      return false;
    }
    if (::CreateIoCompletionPort(pipe, port_, kPipeKey, 0) == nullptr) {
      std::fprintf(stderr, "kiv-peer: %s\n",
                   kivipc::WinError("cannot watch a pipe instance", ::GetLastError()).c_str());
      ::CloseHandle(pipe);
      failed_ = true;
      return false;
    }
    auto client = std::make_unique<Client>();
    Client& c = *client;
    c.serial = nextSerial_++;
    c.pipe = pipe;
    for (Operation* op : {&c.connect, &c.read, &c.write}) op->client = &c;
    c.connect.kind = Kind::Connect;
    c.read.kind = Kind::Read;
    c.write.kind = Kind::Write;
    clients_.emplace(c.serial, std::move(client));

    DWORD error = 0;
    if (Begin(c.connect, error)) return true;  // waiting for a client
    if (error == ERROR_PIPE_CONNECTED) {
      Accepted(c);  // a client came before we asked
    } else {
      // ERROR_NO_DATA: a client came and went again.
      Drop(c, error == ERROR_NO_DATA ? std::string()
                                     : kivipc::WinError("cannot wait for a client", error));
    }
  }
}

// The user check comes before the first read, so nothing another user sends reaches the core.
void PipePeer::Accepted(Client& client) {
  std::string error;
  if (!kivipc::PeerIsSameUser(client.pipe, kivipc::PipeEnd::Client, error)) {
    Complain(client.serial, error + "; connection refused");
    Drop(client, "");
    return;
  }
  client.connected = true;
  StartRead(client);
}

void PipePeer::StartRead(Client& client) {
  DWORD error = 0;
  if (Begin(client.read, error)) return;
  Drop(client, PeerGone(error) ? std::string() : kivipc::WinError("read failed", error));
}

void PipePeer::StartWrite(Client& client) {
  DWORD error = 0;
  if (Begin(client.write, error)) return;
  Drop(client, PeerGone(error) ? std::string() : kivipc::WinError("write failed", error));
}

void PipePeer::Complete(Operation& op, DWORD bytes, DWORD error) {
  op.pending = false;
  Client& c = *op.client;
  switch (op.kind) {
    case Kind::Connect:
      if (!c.dead) {
        if (error == 0 || error == ERROR_PIPE_CONNECTED) {
          Accepted(c);
        } else {
          Drop(c, error == ERROR_NO_DATA ? std::string()
                                         : kivipc::WinError("cannot wait for a client", error));
        }
      }
      Listen();  // the next client gets a fresh instance
      return;
    case Kind::Read:
      if (c.dead || c.closing) return;  // nothing more is read once a disconnect is due
      if (error != 0) {
        Drop(c, PeerGone(error) ? (c.reader.Buffered() > 0 ? "left in the middle of a frame" : "")
                                : kivipc::WinError("read failed", error));
        return;
      }
      if (bytes > 0) {
        std::string reason;
        if (!core_.Received(c.serial, c, bytes, reason)) {
          Drop(c, reason);
          return;
        }
      }
      // While its answers are at the bound, the loop reads it again once they drain.
      if (PeerCore::Reading(c)) StartRead(c);
      return;
    case Kind::Write:
      if (c.dead) return;
      if (error != 0) {
        Drop(c, PeerGone(error) ? std::string() : kivipc::WinError("write failed", error));
        return;
      }
      c.output.Wrote(bytes);
      return;
  }
}

// An empty reason closes quietly. The client stays in the map because cancelled operations still
// use its OVERLAPPEDs and buffers until their packets arrive, and callers may be iterating over
// clients_.
void PipePeer::Drop(Client& client, const std::string& reason) {
  if (!reason.empty()) Complain(client.serial, reason + "; connection closed");
  if (client.dead) return;
  client.dead = true;
  ::CancelIoEx(client.pipe, nullptr);
}

// Runs between the write loop and the wait, when nothing holds a reference to a client that
// erasing would break.
void PipePeer::Reap() {
  for (auto it = clients_.begin(); it != clients_.end();) {
    Client& c = *it->second;
    if (c.dead && !c.connect.pending && !c.read.pending && !c.write.pending) {
      ::CloseHandle(c.pipe);
      it = clients_.erase(it);
    } else {
      ++it;
    }
  }
}
