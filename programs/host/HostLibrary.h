// The global table `host` that tamoipc-host gives its scripts:
//   host.quit([code])   asks the message loop to end with that exit code (default 0)
//   host.after(ms, fn)  calls fn once after ms milliseconds, from the message loop
//   host.clock()        milliseconds of the platform's monotonic clock (virtual
//                       under --virtual-time, from 0), as a number
//   host.virtual        true under --virtual-time
// The timers of host.after belong to a message window of the host's own,
// which under virtual time also hears what the clock tells its watcher.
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

// Why the host's message loop ended, and the exit code that goes with it.
enum class LoopEnd {
  Quit,         // host.quit, or a quit message (the module's, on a disconnect)
  NothingLeft,  // virtual time: nothing can ever happen again
  Limit,        // the time limit has passed
};

struct LoopResult {
  LoopEnd end;
  int code;
};

// The exit codes of the ends that are not a quit request.
constexpr int kLimitExitCode = 3;
constexpr int kNothingLeftExitCode = 4;

// Once ms milliseconds have passed, reports it (ReportTimeLimit) and asks the
// loop to end with Limit. Under virtual time that is exactly at ms: nothing
// due later runs, not even a host.after; else a window timer's. False when
// the limit cannot be set.
bool SetTimeLimit(unsigned ms);

// Writes "tamoipc-host: the time limit of MS ms has passed", once per
// process, whichever thread comes first (the watchdog's included).
void ReportTimeLimit();

// Runs the host.after functions that are due, none once the clock has ended
// the loop (a stall, the limit). The message loop calls it after each message
// it dispatches, so that they run on time under steady traffic.
void RunDueHostTimers();

// The host's message window, once OpenHostLibrary has made it.
HWND HostWindow();

// True while a host.after function waits to run.
bool HostTimersPending();

// True, with the end, once the loop is to end: host.quit has been called, or
// under virtual time the clock has stalled or reached the limit. The message
// loop asks after each message it dispatches and after WM_QUIT, since WM_QUIT
// itself waits until no posted message is left, and nested loops (IPC.Run)
// end with "quit" and the end's code on the way.
bool TakeLoopEnd(LoopResult& result);

// Kills the pending host.after timers and destroys the host's window. Call
// before lua_close so that no timer can reach a closed state.
void CloseHostLibrary();
