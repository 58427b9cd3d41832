// kiv-peer: plays the destination application of the channel.
//   kiv-peer [--endpoint PATH] HANDLER.lua
// Listens on PATH, else where KIV_IPC_ENDPOINT (or its default) says; prints
// "ready" once it accepts connections; answers each request as the handler
// script's handle(req) says; ends on SIGTERM or SIGINT, removing its socket.
#include "programs/peer/src/LuaHandler.h"
#include "programs/peer/src/Peer.h"
#include "standins/kivIPC/src/Endpoint.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int stopPipe[2] = {-1, -1};

void OnStopSignal(int) {
  const int saved = errno;
  [[maybe_unused]] ssize_t n = ::write(stopPipe[1], "x", 1);
  errno = saved;
}

int Usage() {
  std::fprintf(stderr, "usage: kiv-peer [--endpoint PATH] HANDLER.lua\n");
  return 2;
}

bool InstallSignals(std::string& error) {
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
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}

int Serve(int argc, char** argv) {
  std::string endpointPath;
  std::string script;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--endpoint") {
      if (++i == argc) return Usage();
      endpointPath = argv[i];
    } else if (arg.rfind("--endpoint=", 0) == 0) {
      endpointPath = arg.substr(11);
    } else if (arg == "-h" || arg == "--help") {
      std::printf("usage: kiv-peer [--endpoint PATH] HANDLER.lua\n");
      return 0;
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      std::fprintf(stderr, "kiv-peer: unknown option '%s'\n", arg.c_str());
      return Usage();
    } else if (script.empty()) {
      script = arg;
    } else {
      return Usage();
    }
  }
  if (script.empty()) return Usage();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  std::string error;
  if (!InstallSignals(error)) {
    std::fprintf(stderr, "kiv-peer: %s\n", error.c_str());
    return 1;
  }
  LuaHandler handler;
  if (!handler.Load(script, error)) {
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
    Peer peer(handler, listener.fd, stopPipe[0]);
    status = peer.Run();
  }
  kivipc::CloseListener(endpoint, listener);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Serve(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kiv-peer: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "kiv-peer: unexpected failure\n");
  }
  return 1;
}
