// The host thread's message loop, run on a script's behalf (IPC.Run) where no
// host runs one: GetMessageW, TranslateMessage, DispatchMessageW, as a host
// does, until no request is pending, the time limit has passed, or a quit
// request comes.
#ifndef TAMO_IPC_IPCMESSAGELOOP_H
#define TAMO_IPC_IPCMESSAGELOOP_H

#include <windows.h>

// The id of the loop's wake-up timer on the manager's window (the manager's
// own timer is IPC_TICK_TIMER_ID).
constexpr UINT_PTR IPC_RUN_TIMER_ID = 2;

enum class LoopEnd {
  Idle,     // no request pending (IPC.Call's included)
  Timeout,  // the time limit has passed with requests still pending
  Quit,     // WM_QUIT was taken, and posted again for any outer loop
  Failed,   // a platform call failed: `failed` names it, `error` is its GetLastError
};

struct LoopOutcome {
  LoopEnd end = LoopEnd::Idle;
  int quitCode = 0;
  const char* failed = nullptr;
  DWORD error = 0;
};

// Runs the calling thread's message loop. limitMs < 0: no time limit. The
// clock is read before each wait and after each message, so IPC.Run(0)
// handles the first waiting message, if any, and never waits. Whether
// requests are pending is asked before each message: with none, it returns
// at once.
LoopOutcome RunMessageLoop(long long limitMs);

#endif
