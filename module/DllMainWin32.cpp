// The module DLL's entry point. DLL_PROCESS_DETACH with a non-null lpReserved
// is the process's exit: its other threads have been ended and the loader lock
// is held, so nothing may be joined or called into another DLL. The manager
// is told before the static destructors run (the C runtime runs them after
// this function returns), so that they leave it as it is.
#include <windows.h>

#include "ipc/IPCManager.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr) IPCManager::NoteProcessEnding();
  return TRUE;
}
