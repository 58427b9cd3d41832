// What tamoipc-host's modes need of the platform: where the debugger output
// goes, the environment that the module and the channel library read, and the
// virtual clock (the Linux stand-in's, virtual_time.h; Windows has none).
#pragma once

#include <windows.h>

#include <string>

// Whether the debugger output (OutputDebugStringA) is the process's standard
// error: the Linux stand-in writes it there; on Windows only a debugger or a
// debug-output viewer sees it.
extern const bool kDebugOutputIsStandardError;

// Sets an environment variable of the process; false when it cannot.
bool SetEnvironment(const char* name, const char* value);

// Switches the process to virtual time, the calling thread participating.
// False, with the reason, where the platform has no virtual clock.
bool EnableVirtualTime(std::string& error);
// Whether the platform has a virtual clock at all.
bool VirtualTimeAvailable();
bool VirtualTimeEnabled();

// A thread's participation: the creator reserves a slot before the thread
// starts, the thread claims it first and leaves at its end. A thread that
// waits otherwise than through the platform (a join) leaves first.
void* ReserveVirtualTurn();
void ClaimVirtualTurn(void* slot);
void LeaveVirtualTime();

// What the virtual clock tells its watcher: the wParam of the watch message.
enum class ClockNews : WPARAM {
  Stalled = 1,       // nothing can ever happen again
  LimitReached = 2,  // the clock has reached the watch's limit
};

// Under virtual time, the calling thread, which owns `window`, watches the
// clock: `message` comes to `window` when the clock stalls, and once when no
// waiter is due by limitMs (milliseconds of the clock; < 0: no limit), the
// clock standing at limitMs; no other participant runs meanwhile. A null
// window ends the watch. False where the platform has no virtual clock.
bool WatchVirtualClock(HWND window, UINT message, long long limitMs);
