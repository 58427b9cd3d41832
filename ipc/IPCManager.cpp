#include "ipc/IPCManager.h"

#include "ipc/IPCMessageWindow.h"
#include "ipc/IPCTrace.h"

#include <algorithm>
#include <new>

using std::chrono::milliseconds;

namespace {

// The manager lives in static storage and is built on first use; the runtime
// never destroys it by itself, so that the event thread, which still runs
// while a process with attached states ends, always finds it whole.
alignas(IPCManager) unsigned char managerStorage[sizeof(IPCManager)];
IPCManager* theManager = nullptr;
bool processEnding = false;

// Runs at exit and when the module is unloaded. With no state attached the
// transport is down (or was opened without an attachment, as the transport
// tests do): the manager is destroyed. With states attached the process is
// ending without lua_close (os.exit, a host that returns from main): the
// manager is abandoned as it is, joining no thread and calling no library,
// so that nothing delays the exit or touches what has already gone.
struct ManagerRelease {
  ~ManagerRelease() {
    if (theManager == nullptr || processEnding || theManager->GetAttachedStates() > 0) return;
    theManager->~IPCManager();
    theManager = nullptr;
  }
} managerRelease;

}  // namespace

IPCManager& IPCManager::Instance() {
  if (theManager == nullptr) theManager = new (managerStorage) IPCManager();
  return *theManager;
}

void IPCManager::NoteProcessEnding() { processEnding = true; }

// Nothing is set up here: the first Attach() opens the transport, so that a
// channel that cannot be opened is tried (and reported) once per attachment.
IPCManager::IPCManager() = default;

IPCManager::~IPCManager() { Teardown(); }

bool IPCManager::Attach() {
  ++attachedStates;
  if (!opened) Open();
  return opened;
}

void IPCManager::Detach() {
  if (attachedStates == 0) return;
  if (--attachedStates == 0) Teardown();
}

bool IPCManager::Open() {
  if (opened) return false;
  // Without a window nothing could be delivered: stay closed, so every send
  // fails at once rather than waiting for a time-out that cannot come.
  if (window == nullptr) window = CreateIPCMessageWindow();
  if (window == nullptr) return false;
  IPCTrace::Configure();
  channel = ChannelCreate(1);
  if (channel != 0) {
    eventThread.ClearAnnouncement();  // what a former channel announced is gone with it
    if (!eventThread.Start()) {
      OutputDebugStringA("IPCManager: the event thread could not be started; responses cannot "
                         "arrive.");
    }
    opened = true;
  }
  return opened;
}

bool IPCManager::Close() {
  if (!opened) return false;
  if (channel != 0) ChannelClose(channel);
  eventThread.RequestStop();
  opened = false;
  return true;
}

int IPCManager::Stop() {
  int result = 0;
  if (eventThread.IsStarted()) result = static_cast<int>(eventThread.Join());
  if (channel != 0) {
    ChannelDestroy(channel);
    channel = 0;
  }
  return result;
}

void IPCManager::Teardown() {
  Close();
  Stop();
  eventThread.Reset();
  DestroyIPCMessageWindow(window);  // its timer and queued messages go with it
  window = nullptr;
  timerArmed = false;
  disconnectReported = false;
  pending.Clear();
}

void IPCManager::SetDestAppName(const char* name) {
  if (name != nullptr) destAppName = name;
}

bool IPCManager::Send(const char* data, int length, int* id) {
  const size_t size = length > 0 ? static_cast<size_t>(length) : 0;
  if (data == nullptr || length <= 0 || id == nullptr || channel == 0) {
    IPCTrace::NotSent(data, size, IPCTrace::NotSentReason::NoChannel);
    return false;
  }
  pending.Reserve();
  const Clock::time_point due = Clock::now() + milliseconds(IPC_REQUEST_TIMEOUT_MS);
  if (!ArmTimerBy(due)) {
    // Without the timer a request could end neither way at idle: refuse it.
    OutputDebugStringA("IPCManager::Send, SetTimer failed; the request is not sent.");
    IPCTrace::NotSent(data, size, IPCTrace::NotSentReason::NoTimer);
    return false;
  }
  const int32_t requestId = ChannelSendRequest(channel, destAppName.c_str(), data, length);
  // 0 is never a real id: the channel could not send.
  if (requestId == 0) {
    IPCTrace::NotSent(data, size, RefusalReason(size));
    return false;
  }
  IPCTrace::Sent(requestId, data, length);
  pending.Add(requestId, due);
  *id = requestId;
  return true;
}

IPCTrace::NotSentReason IPCManager::RefusalReason(size_t length) const {
  if (ChannelGetDisconnect(channel, nullptr)) return IPCTrace::NotSentReason::NoChannel;
  const size_t room = KIV_IPC_MAX_FRAME_SIZE - KIV_IPC_REQUEST_FRAME_OVERHEAD;
  if (destAppName.size() > room || length > room - destAppName.size()) {
    return IPCTrace::NotSentReason::TooLarge;
  }
  return IPCTrace::NotSentReason::QueueFull;
}

void IPCManager::AddPending(IPCResponseHandler* handler, int id) {
  if (handler == nullptr || id == 0) return;
  pending.SetHandler(id, handler);
}

void IPCManager::Cancel(int id, IPCTrace::CancelReason reason) {
  if (id == 0) return;
  if (pending.Contains(id)) IPCTrace::Cancelled(id, reason);
  pending.Remove(id);
  NotifyIfIdle();
}

void IPCManager::NotifyIfIdle() {
  if (idleCallback != nullptr && pending.Count() == 0) idleCallback();
}

void IPCManager::Dispatch(SharePacket* packet) {
  if (packet == nullptr || packet->requestId == 0) return;
  // Timed out, cancelled, or never sent from here: dropped. The entry goes
  // first, so that whatever the handler does (send again, even under the same
  // id, cancel, let other requests be finalised) it finds none of it.
  if (!pending.Contains(packet->requestId)) {
    IPCTrace::Dropped(packet->requestId, packet->length);
    return;
  }
  IPCResponseHandler* handler = pending.Take(packet->requestId);
  if (handler != nullptr && handler->IsCollected()) {
    IPCTrace::Cancelled(packet->requestId, IPCTrace::CancelReason::Collected, packet->length);
    handler->OnCollected();
    return;
  }
  IPCTrace::Answered(packet->requestId, packet->length);
  if (handler != nullptr) handler->OnResponse(packet->data, packet->length);
}

SharePacket* IPCManager::TakeDeliveredPacket(const char* data) {
  SharePacket* packet = deliveredPacket;
  if (packet == nullptr || data == nullptr || packet->data != data) return nullptr;
  deliveredPacket = nullptr;
  return packet;
}

bool IPCManager::TimeOutOldest(Clock::time_point cutoff) {
  int32_t id = 0;
  IPCResponseHandler* handler = nullptr;
  if (!pending.TakeDue(cutoff, id, handler)) return false;
  if (handler != nullptr && handler->IsCollected()) {
    IPCTrace::Cancelled(id, IPCTrace::CancelReason::Collected);
    handler->OnCollected();
    return true;
  }
  IPCTrace::TimedOut(id);
  if (handler != nullptr) handler->OnTimeout();
  return true;
}

void IPCManager::Tick() {
  struct Depth {
    int& depth;
    explicit Depth(int& d) : depth(d) { ++depth; }
    ~Depth() { --depth; }
  } depth(tickDepth);
  bool channelEmpty = false;
  bool more = false;
  try {
    more = RunBatch(channelEmpty);
  } catch (...) {
    // A handler ran out of memory: its packet has been given back and its
    // request has ended; the rest comes with the next tick.
    OutputDebugStringA("IPCManager: a delivery failed for want of memory; the next tick goes on.");
    more = true;
  }
  if (more) {
    RequestTick();
  } else if (disconnectReported && channelEmpty) {
    disconnectReported = false;
    unsigned char record[KIV_DISCONNECT_RECORD_SIZE] = {};
    if (ChannelGetDisconnect(channel, record)) {
      IPCTrace::Disconnected();
      PostQuitMessage(0);
    }
  }
  Clock::time_point due;
  if (pending.Earliest(due)) ArmTimerBy(due);
  NotifyIfIdle();
}

bool IPCManager::RunBatch(bool& channelEmpty) {
  // Cleared first: a packet that arrives from now on is announced anew.
  eventThread.ClearAnnouncement();
  channelEmpty = channel == 0;
  const Clock::time_point start = Clock::now();
  for (int steps = 0;; ++steps) {
    const Clock::time_point now = Clock::now();
    if (steps == kStepsPerTick || now - start >= kTickBudget) return true;
    // While answers wait in the channel, a due request gives them kAnswerGrace.
    if (TimeOutOldest(channelEmpty ? now : now - kAnswerGrace)) continue;
    if (channelEmpty) return false;
    SharePacket* packet = ChannelGetRecvPacket(channel);
    if (packet == nullptr) {
      channelEmpty = true;
      continue;
    }
    // Given back to the channel however the dispatch ends, unless a handler
    // took it. A handler may run a nested tick: the outer packet is restored.
    struct Delivery {
      SharePacket*& slot;
      SharePacket* outer;
      ~Delivery() {
        if (slot != nullptr) DestroySharePacket(slot);  // null when taken
        slot = outer;
      }
    } delivery{deliveredPacket, deliveredPacket};
    deliveredPacket = packet;
    Dispatch(packet);
  }
}

void IPCManager::OnDisconnectReported() {
  if (channel == 0) return;
  disconnectReported = true;
  Tick();
}

void IPCManager::OnTimer() {
  timerArmed = false;  // fired; the tick arms it again for what is left
  Tick();
  // With nothing left to time out it goes. Otherwise, should arming it have
  // failed, it stays as it was and fires again.
  Clock::time_point due;
  if (!timerArmed && !pending.Earliest(due)) KillTimer(window, IPC_TICK_TIMER_ID);
}

void IPCManager::RequestTick() {
  // An announcement already made has its message posted, or on its way.
  if (!eventThread.Announce()) return;
  if (PostMessageW(window, IPC_MSG_PACKET, 0, 0)) return;
  // The queue is full: the timer brings the tick once the queue lets a
  // WM_TIMER through, and that tick clears the announcement. Without a timer
  // either, the next packet event posts again.
  if (!ArmTimerBy(Clock::now())) eventThread.ClearAnnouncement();
}

bool IPCManager::ArmTimerBy(Clock::time_point due) {
  if (timerArmed && timerDue <= due) return true;
  const Clock::time_point now = Clock::now();
  // Rounded up, so that the tick never comes before the deadline.
  const auto wait = std::chrono::ceil<milliseconds>(due - now).count();
  const auto elapse = static_cast<UINT>(std::max<decltype(wait)>(wait, USER_TIMER_MINIMUM));
  if (SetTimer(window, IPC_TICK_TIMER_ID, elapse, IPCTimerProc) == 0) return false;
  timerArmed = true;
  timerDue = now + milliseconds(elapse);
  return true;
}

VOID CALLBACK IPCTimerProc(HWND, UINT, UINT_PTR, DWORD) { IPCManager::Instance().OnTimer(); }
