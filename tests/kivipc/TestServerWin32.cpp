/*
 * Carries the test peer's channel over a named pipe with overlapped calls, which is what allows a
 * time limit. One instance waits in pending_ for the next channel; Accept moves it to client_ and
 * creates its successor, and Receive and Write work on client_. They share the one event_, so only
 * one operation may run at a time.
 */
#include "tests/kivipc/TestServer.h"

namespace {

// Waits for an overlapped operation; cancels it when the time is up.
bool Finish(HANDLE pipe, OVERLAPPED& overlapped, int timeoutMs, DWORD& bytes) {
  if (::WaitForSingleObject(overlapped.hEvent, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) {
    ::CancelIoEx(pipe, &overlapped);
  }
  // Waits even after a cancel, because the system may use the caller's OVERLAPPED and buffer until
  // the operation ends. One that completed before the cancel still counts as done.
  return ::GetOverlappedResult(pipe, &overlapped, &bytes, TRUE) != FALSE;
}

OVERLAPPED Overlapped(HANDLE event) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  return overlapped;
}

}  // namespace

TestServer::TestServer(const std::string& pipeName)
    : endpoint_(kivipc::ExplicitEndpoint(pipeName)),
      event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  if (kivipc::ListenEndpoint(endpoint_, listener_, error_)) {
    pending_ = kivipc::NewInstance(listener_, error_);
  }
}

TestServer::~TestServer() {
  Abandon();
  kivipc::CloseListener(endpoint_, listener_);
  if (event_ != nullptr) ::CloseHandle(event_);
}

bool TestServer::Listening() const { return pending_ != INVALID_HANDLE_VALUE; }

bool TestServer::Accept(int timeoutMs) {
  if (pending_ == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED overlapped = Overlapped(event_);
  // A client that connected before this call makes it fail with ERROR_PIPE_CONNECTED, which is a
  // success here.
  if (!::ConnectNamedPipe(pending_, &overlapped)) {
    const DWORD e = ::GetLastError();
    DWORD n = 0;
    if (e == ERROR_IO_PENDING) {
      if (!Finish(pending_, overlapped, timeoutMs, n)) return false;
    } else if (e != ERROR_PIPE_CONNECTED) {
      error_ = kivipc::WinError("ConnectNamedPipe", e);
      return false;
    }
  }
  CloseClient();
  client_ = pending_;
  // Listening turns false if no successor can be created, though this channel was accepted.
  pending_ = kivipc::NewInstance(listener_, error_);
  reader_ = kivipc::FrameReader();
  return true;
}

size_t TestServer::Receive(char* into, size_t size, int timeoutMs) {
  OVERLAPPED overlapped = Overlapped(event_);
  DWORD n = 0;
  if (!::ReadFile(client_, into, static_cast<DWORD>(size), nullptr, &overlapped) &&
      ::GetLastError() != ERROR_IO_PENDING) {
    return 0;
  }
  return Finish(client_, overlapped, timeoutMs, n) ? n : 0;
}

bool TestServer::Write(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    OVERLAPPED overlapped = Overlapped(event_);
    DWORD n = 0;
    if (!::WriteFile(client_, bytes.data() + done, static_cast<DWORD>(bytes.size() - done),
                     nullptr, &overlapped) &&
        ::GetLastError() != ERROR_IO_PENDING) {
      return false;
    }
    if (!Finish(client_, overlapped, 30000, n) || n == 0) return false;
    done += n;
  }
  return true;
}

void TestServer::CloseClient() {
  if (client_ != INVALID_HANDLE_VALUE) ::CloseHandle(client_);
  client_ = INVALID_HANDLE_VALUE;
}

void TestServer::Abandon() {
  CloseClient();
  if (pending_ != INVALID_HANDLE_VALUE) ::CloseHandle(pending_);
  pending_ = INVALID_HANDLE_VALUE;
}
