// The process-wide transport: the channel to the destination application, the
// pending requests, the event thread and the message window that bring channel
// events to the host thread, where every operation runs (but the two accessors
// that the event thread reads).
//
// All the transport delivers reaches the host thread through one tick (Tick),
// run from IPC_MSG_PACKET, which the event thread posts when packets arrive,
// and from the manager's one window timer, armed for the earliest deadline. A
// tick dispatches a batch bounded by count and time and looks at the deadlines
// before every step, so a request times out behind at most the callback that
// is running. A tick that leaves work behind posts the next one, or arms the
// timer short when the post fails (a full queue): nothing can be stranded.
//
// Lifetime: the module entry calls Attach() once in each Lua state that loads
// it, and a finalizer in that state calls Detach(). The last Detach tears the
// transport down (channel closed, event thread joined, channel destroyed,
// window and class removed, pending requests dropped without callbacks) while
// the host still runs: joining a thread from a static destructor would
// deadlock under the Windows loader lock. A later Attach() sets it up again.
//
// A process that ends with states still attached (os.exit, a host that
// returns from main without lua_close) ends at once: the manager is then left
// as it is, its event thread running until the process is gone (see
// Instance()).
#ifndef TAMO_IPC_IPCMANAGER_H
#define TAMO_IPC_IPCMANAGER_H

#include <windows.h>

#include "ipc/IPCEventThread.h"
#include "ipc/IPCPendingRequests.h"
#include "ipc/IPCResponseHandler.h"
#include "ipc/IPCTrace.h"
#include "kivIPC.h"

#include <chrono>
#include <cstdint>
#include <string>

// Time limit of one request.
constexpr UINT IPC_REQUEST_TIMEOUT_MS = 5000;
// The id of the manager's one timer on its window.
constexpr UINT_PTR IPC_TICK_TIMER_ID = 1;

// Procedure of the manager's timer: runs a tick.
VOID CALLBACK IPCTimerProc(HWND hwnd, UINT message, UINT_PTR idEvent, DWORD time);

class IPCManager {
 public:
  using Clock = IPCPendingRequests::Clock;

  // How long a request whose deadline has passed still waits for answers that
  // the channel holds when it is due: an answer the loop reaches within this
  // time after the deadline is delivered instead of the time-out.
  static constexpr std::chrono::milliseconds kAnswerGrace{20};
  // What one tick may take before it leaves the rest to the next one, so that
  // the host's other messages are not held back.
  static constexpr std::chrono::milliseconds kTickBudget{5};
  static constexpr int kStepsPerTick = 64;

  // The manager, created closed on first use; Attach() opens it. It is never
  // destroyed while states are attached: at exit it is abandoned, at unload
  // (no state attached) destroyed.
  static IPCManager& Instance();
  // The process is ending (Windows: DLL_PROCESS_DETACH at process exit, after
  // the other threads were ended): the manager is abandoned whatever its state.
  static void NoteProcessEnding();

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
  // Hands `length` bytes to the channel and records the request's deadline;
  // the request id goes to *id. False (nothing stored) without channel, data
  // or id, with length <= 0, when the timer cannot be armed, or when the
  // channel refuses the request. Throws std::bad_alloc, before sending, when
  // the request cannot be recorded.
  bool Send(const char* data, int length, int* id);
  // Records `handler` under `id`, replacing any other; null handlers and id 0
  // are ignored.
  void AddPending(IPCResponseHandler* handler, int id);
  // Forgets the request, without a callback; the trace gives the reason.
  void Cancel(int id, IPCTrace::CancelReason reason = IPCTrace::CancelReason::Aborted);
  // Called on the host thread whenever the manager is left with no request
  // pending: after a tick, or a cancel, that ends with none. Lets the module
  // free what it keeps only for busy times. Null: nothing is called.
  void SetIdleCallback(void (*callback)()) { idleCallback = callback; }
  // Delivers a received packet to its pending request (dropped, as a
  // cancellation, when the handler IsCollected).
  void Dispatch(SharePacket* packet);
  // During a tick's dispatch: the packet being delivered, when `data` is its
  // data and no one has taken it yet. The caller then owns it and gives it
  // back with DestroySharePacket; the tick no longer does. Null otherwise
  // (copy the bytes instead).
  SharePacket* TakeDeliveredPacket(const char* data);

  // The transport tick (see above); never throws.
  void Tick();
  // True while a tick runs on this thread: a callback, or a coroutine that
  // IPC.Call resumes, is running inside the message loop.
  bool IsDelivering() const { return tickDepth > 0; }
  // IPC_MSG_DISCONNECT: the packets still waiting are delivered first; then a
  // disconnect that the channel confirms asks the host loop to quit.
  void OnDisconnectReported();
  // The manager's timer fired.
  void OnTimer();

  // Read by the event thread: set before it starts, unchanged until joined.
  KivChannel GetChannel() const { return channel; }
  HWND GetWindow() const { return window; }

  bool IsOpen() const { return opened; }
  int GetAttachedStates() const { return attachedStates; }
  const std::string& GetDestAppName() const { return destAppName; }
  bool IsPending(int id) const { return pending.Contains(id); }
  size_t GetPendingCount() const { return pending.Count(); }
  const IPCEventThread& GetEventThread() const { return eventThread; }
  IPCEventThread& GetEventThread() { return eventThread; }
  // For tests: the request's deadline passes now, so that the next tick that
  // finds no answer waiting times it out.
  void MakeDue(int id) { pending.MakeDue(id, Clock::now()); }

 private:
  IPCManager();
  // Close, Stop, window and class, pending dropped; safe to repeat.
  void Teardown();
  // One tick's batch; true when it stopped at its bound with work left.
  bool RunBatch(bool& channelEmpty);
  // Times out the oldest request if its deadline is at or before `cutoff`.
  bool TimeOutOldest(Clock::time_point cutoff);
  // Makes the next tick come: posts IPC_MSG_PACKET unless one is announced
  // already, and arms the timer short when the post fails.
  void RequestTick();
  // Arms the timer to fire no later than `due`; false when it cannot be set.
  bool ArmTimerBy(Clock::time_point due);
  // Runs the idle callback when nothing is pending.
  void NotifyIfIdle();
  // Why the channel refused a request of `length` bytes: its peer has gone,
  // the request exceeds a frame, or else its send queue is full.
  IPCTrace::NotSentReason RefusalReason(size_t length) const;

  IPCPendingRequests pending;
  HWND window = nullptr;
  KivChannel channel = 0;
  bool opened = false;
  IPCEventThread eventThread;
  std::string destAppName;
  int attachedStates = 0;
  bool timerArmed = false;
  Clock::time_point timerDue;    // when the armed timer fires
  bool disconnectReported = false;  // a tick that finds the channel empty confirms it
  // The packet the running tick dispatches, until a handler takes it.
  SharePacket* deliveredPacket = nullptr;
  void (*idleCallback)() = nullptr;
  int tickDepth = 0;  // ticks running, nested ones included
};

#endif
