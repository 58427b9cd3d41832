#include "ipc/IPCManager.h"

#include "ipc/IPCMessageWindow.h"

#include <chrono>

namespace {

// Request ids are 32-bit; timer ids carry them unchanged in both directions.
UINT_PTR TimerId(int32_t id) { return static_cast<UINT_PTR>(static_cast<uint32_t>(id)); }
int32_t RequestId(UINT_PTR idEvent) {
  return static_cast<int32_t>(static_cast<uint32_t>(idEvent));
}

}  // namespace

IPCManager& IPCManager::Instance() {
  static IPCManager manager;
  return manager;
}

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
  channel = ChannelCreate(1);
  if (channel != 0) {
    eventThread.ForgetAnnouncedPackets();  // what a former channel announced is gone with it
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
  DestroyIPCMessageWindow(window);
  window = nullptr;
  pending.clear();
  deadlines.Clear();  // a new channel numbers its requests afresh
  deadlinePassPosted = false;  // its message went with the window
}

void IPCManager::SetDestAppName(const char* name) {
  if (name != nullptr) destAppName = name;
}

bool IPCManager::Send(const char* data, int length, int* id) {
  if (data == nullptr || length <= 0 || id == nullptr || channel == 0) return false;
  const int32_t requestId = ChannelSendRequest(channel, destAppName.c_str(), data, length);
  // 0 is never a real id: the channel could not send.
  if (requestId == 0) return false;
  if (SetTimer(window, TimerId(requestId), IPC_REQUEST_TIMEOUT_MS, IPCTimerProc) == 0) {
    // Without its timer the request could end neither way; its response, if
    // any, is dropped as unknown.
    OutputDebugStringA("IPCManager::Send, SetTimer failed; the request is abandoned.");
    return false;
  }
  // Pruned here too, so that requests cancelled without any packet arriving
  // (sent and aborted again and again) leave the queue as well.
  PruneDeadlines();
  deadlines.Add(requestId, IPCDeadlines::Clock::now() +
                               std::chrono::milliseconds(IPC_REQUEST_TIMEOUT_MS));
  *id = requestId;
  return true;
}

void IPCManager::AddPending(IPCResponseHandler* handler, int id) {
  if (handler == nullptr || id == 0) return;
  pending[id] = handler;
}

void IPCManager::Cancel(int id) {
  if (id == 0 || pending.empty()) return;
  KillTimer(window, TimerId(id));
  pending.erase(id);
}

void IPCManager::Dispatch(SharePacket* packet) {
  if (packet == nullptr) return;
  const int32_t id = packet->requestId;
  if (id == 0) return;
  auto it = pending.find(id);
  if (it == pending.end()) return;  // timed out, cancelled, or never sent from here
  IPCResponseHandler* handler = it->second;
  KillTimer(window, TimerId(id));
  // The handler may send, cancel, or let other requests be finalised, which
  // changes `pending`: nothing into it is held across the call.
  handler->OnResponse(packet->data, packet->length);
  it = pending.find(id);
  if (it != pending.end() && it->second == handler) pending.erase(it);
}

void IPCManager::PruneDeadlines() {
  deadlines.Prune([this](int32_t id) { return pending.count(id) != 0; }, pending.size());
}

void IPCManager::CheckDeadlines() {
  const auto now = IPCDeadlines::Clock::now();
  if (deadlinePassPosted) {
    // A long queue holds the pass back: time out now rather than late.
    if (now - deadlinePassAsOf >= std::chrono::milliseconds(kDeadlinePassGraceMs)) {
      TimeOutDue(deadlinePass);
    }
    return;
  }
  PruneDeadlines();
  if (!deadlines.HasDue(now)) return;
  deadlinePassAsOf = now;
  ++deadlinePass;
  if (PostMessageW(window, IPC_MSG_DEADLINE, static_cast<WPARAM>(deadlinePass), 0)) {
    deadlinePassPosted = true;
  } else {
    deadlinePassPosted = true;
    TimeOutDue(deadlinePass);  // the queue is full: time them out now rather than late
  }
}

void IPCManager::TimeOutDue(uint32_t pass) {
  // A pass that was run already, or that Teardown dropped, finds nothing to do.
  if (!deadlinePassPosted || pass != deadlinePass) return;
  deadlinePassPosted = false;
  int32_t id = 0;
  // One entry at a time: a handler may send or cancel meanwhile.
  while (deadlines.TakeDue(deadlinePassAsOf, id)) {
    if (pending.count(id) != 0) TimeOut(id);
  }
}

void IPCManager::TimeOut(int id) {
  KillTimer(window, TimerId(id));
  if (id == 0 || pending.empty()) return;
  auto it = pending.find(id);
  if (it == pending.end()) return;
  IPCResponseHandler* handler = it->second;
  handler->OnTimeout();
  it = pending.find(id);
  if (it != pending.end() && it->second == handler) pending.erase(it);
}

VOID CALLBACK IPCTimerProc(HWND, UINT, UINT_PTR idEvent, DWORD) {
  IPCManager::Instance().TimeOut(RequestId(idEvent));
}
