// kiv-peer on Unix: a socket at the endpoint; SIGTERM and SIGINT end it, and it
// removes its socket file.
#include "programs/peer/src/Peer.h"
#include "programs/peer/src/RunPeer.h"
#include "standins/kivIPC/src/Endpoint.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Read end, then write end. It is global because a signal handler is given no context of its own.
int stopPipe[2] = {-1, -1};

// Only write is called, which is allowed in a signal handler. errno is put back so that the
// interrupted code does not see it change; the pipe does not block, so a full one cannot hang the
// handler.
void OnStopSignal(int) {
  const int saved = errno;
  [[maybe_unused]] ssize_t n = ::write(stopPipe[1], "x", 1);
  errno = saved;
}

bool InstallSignals(std::string& error) {
  // The pipe must exist before the handlers are installed, or an early signal would write to
  // descriptor -1.
  if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGTERM, &action, nullptr) != 0 || ::sigaction(SIGINT, &action, nullptr) != 0) {
    error = std::string("sigaction: ") + std::strerror(errno);
    return false;
  }
  // Writing to a socket whose client has left then fails with EPIPE instead of killing the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}

}  // namespace

int RunPeer(LuaHandler& handler, const std::string& endpointPath) {
  std::string error;
  if (!InstallSignals(error)) {
    std::fprintf(stderr, "kiv-peer: %s\n", error.c_str());
    return 1;
  }
  const kivipc::Endpoint endpoint =
      endpointPath.empty() ? kivipc::ResolveEndpoint() : kivipc::ExplicitEndpoint(endpointPath);
  kivipc::Listener listener;
  // The socket file is born owner-only; it is made 0600 right after as well.
  const mode_t oldMask = ::umask(0177);
  const bool listening = kivipc::ListenEndpoint(endpoint, listener, error);
  ::umask(oldMask);
  if (!listening) {
    std::fprintf(stderr, "kiv-peer: %s\n", error.c_str());
    return 1;
  }

  std::printf("ready\n");
  std::fflush(stdout);
  int status = 1;
  {
    // The inner scope destroys the peer before CloseListener, since it works on the listener's
    // descriptor.
    Peer peer(handler, listener.fd, stopPipe[0]);
    status = peer.Run();
  }
  kivipc::CloseListener(endpoint, listener);
  return status;
}
