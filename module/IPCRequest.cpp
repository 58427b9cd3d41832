#include "module/IPCRequest.h"

#include "ipc/EscapedName.h"
#include "ipc/IPCManager.h"
#include "luabind/ObjectCallback.h"
#include "luabind/ObjectBinding.h"
#include "module/CollectorNotice.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>

namespace {

lua_State* MainThreadOf(lua_State* L) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_MAINTHREAD);
  lua_State* main = lua_tothread(L, -1);
  lua_pop(L, 1);
  return main != nullptr ? main : L;
}

// Whether a payload of the name with its zero byte and a JSON text of
// jsonBytes fits: each part within the payload limit.
bool PayloadFits(size_t nameBytes, size_t jsonBytes) {
  return nameBytes <= ByteBuffer::MaxBytes() && (jsonBytes == 0 || jsonBytes < ByteBuffer::MaxBytes());
}

}  // namespace

IPCRequest::IPCRequest(lua_State* L) : KivObject(kClassName), luaState(MainThreadOf(L)) {}

IPCRequest::~IPCRequest() { CancelPending(releaseReason); }

bool IPCRequest::RequestPayload(const char* name, std::string& payload) {
  // At most one pending request: the new one replaces the old silently.
  CancelPending(IPCTrace::CancelReason::Replaced);
  if (name == nullptr) return false;
  const size_t nameBytes = std::strlen(name) + 1;
  if (payload.size() < nameBytes || !PayloadFits(nameBytes, payload.size() - nameBytes)) {
    // Too large: nothing sent, nothing pending.
    IPCTrace::NotSent(payload.data(), payload.size(), IPCTrace::NotSentReason::TooLarge);
    return false;
  }
  if (payload.size() > nameBytes) payload.push_back('\0');  // the JSON text's zero byte
  requestName = name;
  IPCManager& manager = IPCManager::Instance();
  // The channel takes its own copy, so a pending request holds no payload
  // bytes and the caller's buffer is free again at once.
  const bool sent = manager.Send(payload.data(), static_cast<int>(payload.size()), &requestId);
  // After a failed send the id is 0, which the manager never dispatches.
  manager.AddPending(static_cast<IPCResponseHandler*>(this), requestId);
  // Released while the call ran (a finalizer called its __gc): the request
  // ends as any of a released object does.
  if (released) CancelPending(releaseReason);
  return sent;
}

void IPCRequest::Abort() { CancelPending(IPCTrace::CancelReason::Aborted); }

void IPCRequest::AbortOutOfScope() { CancelPending(IPCTrace::CancelReason::OutOfScope); }

void IPCRequest::CancelPending(IPCTrace::CancelReason reason) {
  if (requestId == 0) return;
  IPCManager::Instance().Cancel(requestId, reason);
  requestId = 0;
}

bool IPCRequest::IsCollected() noexcept { return released || IsAwaitingFinalization(luaState, this); }

void IPCRequest::OnCollected() noexcept { requestId = 0; }

void IPCRequest::OnUserdataReleased(UserdataRelease how) noexcept {
  released = true;
  releaseReason = how == UserdataRelease::StateClose ? IPCTrace::CancelReason::Closed
                                                     : IPCTrace::CancelReason::Collected;
  CancelPending(releaseReason);
}

void IPCRequest::BeginDelivery() {
  deliveredId = requestId;
  try {
    deliveredName = requestName;  // reuses its capacity
  } catch (const std::exception&) {
    deliveredName.clear();  // reports then show the name as ""
  }
  requestId = 0;
}

void IPCRequest::DescribeDelivered(char* out, size_t size) const {
  char name[kQuotedNameSize];
  const size_t length = std::min<size_t>(deliveredName.size(), INT_MAX);
  WriteQuotedName(deliveredName.data(), static_cast<int>(length), name);
  std::snprintf(out, size, "request %s (id %ld)", name, static_cast<long>(deliveredId));
}

void IPCRequest::OnResponse(const char* data, int length) {
  BeginDelivery();
  // The packet being dispatched is kept as it is; bytes from elsewhere are
  // copied. A null pointer, 0 or a length beyond the buffer's limit (a
  // negative one included) leave the response empty.
  SharePacket* packet =
      HeldResponse::Fits(data, length) ? IPCManager::Instance().TakeDeliveredPacket(data) : nullptr;
  if (packet != nullptr) {
    response.Adopt(packet);
  } else {
    response.Copy(data, length);
  }
  Deliver("OnResponse", response.Length());
}

void IPCRequest::Reserved() {}

void IPCRequest::OnTimeout() {
  BeginDelivery();
  Deliver("OnTimeout", 0);
}

void IPCRequest::Deliver(const char* callback, size_t heldBytes) {
  // The manager found the userdata neither released nor unreachable, and no
  // Lua code has run since: it is still in the cache, and while it is on the
  // stack the collector cannot take it. The callback's call takes it over.
  const bool kept = PushLiveUserdata(luaState, this);
  // Our own reference keeps this object alive until the call is over, should
  // a script release the userdata meanwhile (its __gc called by a finalizer).
  AddRef();
  // The collector learns of the bytes held outside its heap, so that objects
  // the script dropped, and the responses they hold, go at the pace of what
  // they hold. The step may run finalizers.
  NoteOutsideMemory(luaState, heldBytes);
  const CallbackOwner owner{
      [](const void* request, char* out, size_t size) {
        static_cast<const IPCRequest*>(request)->DescribeDelivered(out, size);
      },
      this};
  if (!kept) {
    // No room on the stack: the call reports it.
    CallObjectCallback(luaState, this, callback, &owner);
  } else if (released && !callbacksHearRelease) {
    // A finalizer called the object's __gc: dropped silently, as for any
    // released object.
    lua_pop(luaState, 1);
  } else {
    CallObjectCallbackOnTop(luaState, this, callback, &owner);
  }
  Release();  // may delete this object: nothing may follow
}
