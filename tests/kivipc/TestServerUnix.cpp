/*
 * Carries the test peer's channel over a Unix socket. The constructor listens, Accept takes one
 * connection and starts a new FrameReader, and Receive and Write then move bytes on it until
 * CloseClient. Accept and Receive wait in poll, and a time-out, an end of stream and an error all
 * make Receive return 0.
 */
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
  // Drops bytes left over from the previous channel, which would spoil the next frame.
  reader_ = kivipc::FrameReader();
  return client_ >= 0;
}

size_t TestServer::Receive(char* into, size_t size, int timeoutMs) {
  pollfd p{client_, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) != 1) return 0;
  const ssize_t n = ::recv(client_, into, size, 0);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

bool TestServer::Write(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a departed peer into a failed send instead of a SIGPIPE that ends the
    // test.
    const ssize_t n = ::send(client_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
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
