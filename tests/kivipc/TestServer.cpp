#include "tests/kivipc/TestServer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

TestServer::TestServer(const std::string& socketPath)
    : endpoint_(kivipc::ExplicitEndpoint(socketPath)) {
  kivipc::ListenEndpoint(endpoint_, listener_, error_);
}

bool TestServer::Listening() const { return listener_.fd >= 0; }

TestServer::~TestServer() {
  CloseClient();
  kivipc::CloseListener(endpoint_, listener_);
}

bool TestServer::Accept(int timeoutMs) {
  pollfd p{listener_.fd, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) != 1) return false;
  CloseClient();
  client_ = ::accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC);
  reader_ = kivipc::FrameReader();
  return client_ >= 0;
}

bool TestServer::ReadFrame(kivipc::Frame& frame, int timeoutMs) {
  std::string error;
  char chunk[65536];
  for (;;) {
    switch (reader_.Next(frame, error)) {
      case kivipc::FrameReader::Status::Frame:
        return true;
      case kivipc::FrameReader::Status::Error:
        error_ = error;
        return false;
      case kivipc::FrameReader::Status::NeedMore:
        break;
    }
    pollfd p{client_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1) return false;
    const ssize_t n = ::recv(client_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    reader_.Append(chunk, static_cast<size_t>(n));
  }
}

bool TestServer::Write(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(client_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool TestServer::Respond(int32_t id, const std::string& data) {
  std::string frame;
  return kivipc::AppendResponseFrame(frame, id, data.data(), data.size()) && Write(frame);
}

void TestServer::CloseClient() {
  if (client_ >= 0) ::close(client_);
  client_ = -1;
}

void TestServer::Abandon() {
  CloseClient();
  if (listener_.fd >= 0) ::close(listener_.fd);
  listener_.fd = -1;
}
