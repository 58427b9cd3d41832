#include "module/IPCRequest.h"

#include "ipc/IPCManager.h"
#include "luabind/ObjectCallback.h"
#include "luabind/ObjectBinding.h"
#include "module/CollectorNotice.h"

#include <windows.h>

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

IPCRequest::~IPCRequest() {
  if (requestId != 0) IPCManager::Instance().Cancel(requestId);
}

bool IPCRequest::RequestPayload(const char* name, std::string& payload) {
  Abort();  // at most one pending request: the new one replaces the old silently
  if (name == nullptr) return false;
  const size_t nameBytes = std::strlen(name) + 1;
  if (payload.size() < nameBytes || !PayloadFits(nameBytes, payload.size() - nameBytes)) {
    return false;  // too large: nothing sent, nothing pending
  }
  if (payload.size() > nameBytes) payload.push_back('\0');  // the JSON text's zero byte
  requestName = name;
  IPCManager& manager = IPCManager::Instance();
  // The channel takes its own copy, so a pending request holds no payload
  // bytes and the caller's buffer is free again at once.
  const bool sent = manager.Send(payload.data(), static_cast<int>(payload.size()), &requestId);
  // After a failed send the id is 0, which the manager never dispatches.
  manager.AddPending(static_cast<IPCResponseHandler*>(this), requestId);
  return sent;
}

void IPCRequest::Abort() {
  if (requestId == 0) return;
  IPCManager::Instance().Cancel(requestId);
  requestId = 0;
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
  std::snprintf(out, size, "request \"%.200s\" (id %ld)", deliveredName.c_str(), static_cast<long>(deliveredId));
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
  // The collector learns of the bytes held outside its heap, so that objects
  // the script dropped, and the responses they hold, go at the pace of what
  // they hold. The step may run finalizers: our reference keeps this object.
  AddRef();
  NoteOutsideMemory(luaState, response.Length());
  CallScript("OnResponse");
  Release();  // may delete this object: nothing may follow
}

void IPCRequest::Reserved() {}

void IPCRequest::OnTimeout() {
  BeginDelivery();
  CallScript("OnTimeout");
}

void IPCRequest::CallScript(const char* callback) {
  // The script dropped the object and its finalizer is due: the outcome is
  // cancelled silently, as the finalizer would have done.
  if (IsAwaitingFinalization(luaState, this)) return;
  // The script may drop its last reference and run the collector inside the
  // callback: our own reference keeps the object alive until the call is over.
  AddRef();
  const CallbackOwner owner{
      [](const void* request, char* out, size_t size) {
        static_cast<const IPCRequest*>(request)->DescribeDelivered(out, size);
      },
      this};
  CallObjectCallback(luaState, this, callback, &owner);
  Release();  // may delete this object: nothing may follow
}
