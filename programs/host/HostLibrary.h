// The global table `host` that tamoipc-host gives its scripts:
//   host.quit([code])   asks the message loop to end with that exit code (default 0)
//   host.after(ms, fn)  calls fn once after ms milliseconds, from the message loop
//   host.clock()        milliseconds of the platform's monotonic clock (virtual
//                       under --virtual-time, from 0), as a number
//   host.virtual        true under --virtual-time
// The timers of host.after belong to a message window of the host's own.
#pragma once

#include <lua.hpp>
#include <windows.h>

// Creates the host's window for L's timers. False when the window cannot be
// created (the reason has been written to standard error).
bool OpenHostLibrary(lua_State* L);

// Publishes `host` into L. Raises a Lua error when out of memory: call it in
// protected mode, after OpenHostLibrary.
void PublishHostTable(lua_State* L);

// For test hosts: adds host.pump([ms]) to `host`, the "process messages"
// that many hosts give their scripts, which runs the message loop nested in
// whatever calls it. Raises a Lua error when out of memory.
void PublishNestedPump(lua_State* L);

// Once ms milliseconds have passed, reports it and asks the loop to end with
// exitCode, as host.quit does. False when the timer cannot be started.
bool SetTimeLimit(unsigned ms, int exitCode);

// Runs the host.after functions that are due. The message loop calls it after
// each message it dispatches, so that they run on time under steady traffic.
void RunDueHostTimers();

// The host's message window, once OpenHostLibrary has made it.
HWND HostWindow();

// True while a host.after function waits to run.
bool HostTimersPending();

// True, with its exit code, once host.quit has been called; the message loop
// asks after each message it dispatches and ends then, since WM_QUIT itself
// waits until no posted message is left.
bool TakeQuitRequest(int& code);

// Kills the pending host.after timers and destroys the host's window. Call
// before lua_close so that no timer can reach a closed state.
void CloseHostLibrary();
