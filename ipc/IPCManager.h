// The process-wide transport: the channel to the destination application, the
// pending requests with one time-out timer each, the event thread and the
// message window that bring channel events to the host thread.
//
// Every operation runs on the host thread (the thread that owns the message
// window), except the two accessors that the event thread reads.
//
// Lifetime: the module entry calls Attach() once in each Lua state that loads
// it, and a finalizer in that state calls Detach(). When the last attached
// state detaches, the manager is torn down (channel closed, event thread
// joined, channel destroyed, window and class removed, pending requests
// dropped without callbacks), while the host is still running: joining a
// thread from a static destructor would deadlock under the Windows loader
// lock. The static destructor only finishes what is left. A later Attach()
// sets the transport up again.
#ifndef TAMO_IPC_IPCMANAGER_H
#define TAMO_IPC_IPCMANAGER_H

#include <windows.h>

#include "ipc/IPCDeadlines.h"
#include "ipc/IPCEventThread.h"
#include "ipc/IPCResponseHandler.h"
#include "kivIPC.h"

#include <cstdint>
#include <map>
#include <string>

// Time limit of one request.
constexpr UINT IPC_REQUEST_TIMEOUT_MS = 5000;

// Timer callback of the request timers (owned by the manager's window; the
// timer id is the request id).
VOID CALLBACK IPCTimerProc(HWND hwnd, UINT message, UINT_PTR idEvent, DWORD time);

class IPCManager {
 public:
  // The manager, created closed on first use; Attach() opens it.
  static IPCManager& Instance();

  virtual ~IPCManager();
  IPCManager(const IPCManager&) = delete;
  IPCManager& operator=(const IPCManager&) = delete;

  // Counts one more Lua state and, if the transport is not open (torn down,
  // or never opened), sets it up: window, channel, event thread. True when it
  // is open afterwards.
  bool Attach();
  // Counts one state less; at zero runs the teardown. Without a matching
  // Attach() it does nothing.
  void Detach();

  // Creates the window if there is none, opens the channel and starts the
  // event thread (the window and the channel exist before the thread starts,
  // so it only reads settled values); false when already open or when it
  // cannot be opened.
  bool Open();
  // Closes the channel and asks the event thread to stop; false when not open.
  bool Close();
  // Waits for the event thread to end (no time limit) and destroys the
  // channel; the result of the wait.
  int Stop();

  // A null name leaves the stored one unchanged.
  void SetDestAppName(const char* name);
  // Hands `length` bytes to the channel and starts the request's timer; the
  // request id goes to *id. False (nothing stored) without channel, data or
  // id, with length <= 0, or when the channel refuses the request.
  bool Send(const char* data, int length, int* id);
  // Records `handler` under `id`, replacing any other; null handlers and id 0
  // are ignored.
  void AddPending(IPCResponseHandler* handler, int id);
  // Kills the request's timer and forgets it, without a callback.
  void Cancel(int id);
  // Delivers a received packet to its pending request (window procedure).
  void Dispatch(SharePacket* packet);
  // After each dispatch (window procedure): when a request is past its
  // deadline, posts IPC_MSG_DEADLINE to the window (once until it is handled),
  // so that its OnTimeout comes after the packets already waiting but never
  // waits for the queue to run empty, as its window timer would. A pass that
  // a long queue holds back for kDeadlinePassGraceMs runs at the next check.
  void CheckDeadlines();
  // IPC_MSG_DEADLINE with the pass number it carries (wParam): times out every
  // request that was due when that pass was posted; a pass already run, or
  // one posted before a teardown, does nothing.
  void TimeOutDue(uint32_t pass);

  // How long a posted deadline pass may wait behind other messages.
  static constexpr unsigned kDeadlinePassGraceMs = 50;

  // Read by the event thread: set before it starts, unchanged until joined.
  KivChannel GetChannel() const { return channel; }
  HWND GetWindow() const { return window; }

  bool IsOpen() const { return opened; }
  int GetAttachedStates() const { return attachedStates; }
  const std::string& GetDestAppName() const { return destAppName; }
  bool IsPending(int id) const { return pending.count(id) != 0; }
  size_t GetPendingCount() const { return pending.size(); }
  size_t GetDeadlineCount() const { return deadlines.Size(); }
  const IPCEventThread& GetEventThread() const { return eventThread; }
  IPCEventThread& GetEventThread() { return eventThread; }

 private:
  friend VOID CALLBACK IPCTimerProc(HWND, UINT, UINT_PTR, DWORD);

  IPCManager();
  // Close, Stop, window and class, pending dropped; safe to repeat.
  void Teardown();
  // A timer fired: kill it and time the request out.
  void TimeOut(int id);
  // Drops the deadlines of requests that ended otherwise.
  void PruneDeadlines();

  std::map<int32_t, IPCResponseHandler*> pending;
  HWND window = nullptr;
  KivChannel channel = 0;
  bool opened = false;
  IPCEventThread eventThread;
  std::string destAppName;
  int attachedStates = 0;
  // The pending requests' deadlines, and the pass over them that is posted.
  IPCDeadlines deadlines;
  bool deadlinePassPosted = false;
  uint32_t deadlinePass = 0;  // number of the latest pass posted
  IPCDeadlines::Clock::time_point deadlinePassAsOf;
};

#endif
