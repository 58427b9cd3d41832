// kiv-peer on Windows: a named pipe at the endpoint; Ctrl-C, Ctrl-Break and
// closing the console end it with status 0. The pipe goes with its last handle.
#include "programs/peer/src/PipePeer.h"
#include "programs/peer/src/RunPeer.h"
#include "standins/kivIPC/src/EndpointWin32.h"

#include <windows.h>

#include <cstdio>

namespace {

HANDLE stopPort = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  ::PostQueuedCompletionStatus(stopPort, 0, PipePeer::kStopKey, nullptr);
  // The system ends the process when this returns from a close event: hold it
  // until main has finished and exits.
  if (event == CTRL_CLOSE_EVENT) ::Sleep(INFINITE);
  return TRUE;
}

}  // namespace

int RunPeer(LuaHandler& handler, const std::string& endpointPath) {
  stopPort = ::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  if (stopPort == nullptr) {
    std::fprintf(stderr, "kiv-peer: %s\n",
                 kivipc::WinError("cannot create a completion port", ::GetLastError()).c_str());
    return 1;
  }
  if (!::SetConsoleCtrlHandler(OnConsoleEvent, TRUE)) {
    std::fprintf(stderr, "kiv-peer: %s\n",
                 kivipc::WinError("cannot watch for Ctrl-C", ::GetLastError()).c_str());
    return 1;
  }
  const kivipc::Endpoint endpoint =
      endpointPath.empty() ? kivipc::ResolveEndpoint() : kivipc::ExplicitEndpoint(endpointPath);
  kivipc::Listener listener;
  std::string error;
  if (!kivipc::ListenEndpoint(endpoint, listener, error)) {
    std::fprintf(stderr, "kiv-peer: %s\n", error.c_str());
    return 1;
  }

  std::printf("ready\n");
  std::fflush(stdout);
  int status = 1;
  {
    PipePeer peer(handler, listener, stopPort);
    status = peer.Run();
  }
  kivipc::CloseListener(endpoint, listener);
  return status;
}
