#include "programs/peer/src/EndProcess.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

// The CRT's _exit goes through ExitProcess, which ends the other threads
// wherever they are and then runs each DLL's detach routine, static
// destructors included, over what they left half-done. TerminateProcess runs
// none of them.
void EndProcessAtOnce(int status) {
  std::fflush(nullptr);
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
  std::_Exit(status);  // not reached: the call ends this thread as well
}
