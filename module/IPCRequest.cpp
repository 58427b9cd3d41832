#include "module/IPCRequest.h"

#include "ipc/IPCManager.h"
#include "luabind/ObjectCallback.h"
#include "luabind/ObjectBinding.h"

#include <windows.h>

#include <cstring>
#include <exception>
#include <string>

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

bool IPCRequest::Request(const char* name, const Value& value) {
  Abort();  // at most one pending request: the new one replaces the old silently
  if (name == nullptr) return false;
  return RequestJson(name, value.Serialize(CodecFormat::Json));
}

bool IPCRequest::RequestJson(const char* name, const std::string& json) {
  Abort();
  if (name == nullptr) return false;
  std::string payload = PayloadPrefix(name);
  payload += json;
  return RequestPayload(name, payload);
}

std::string IPCRequest::PayloadPrefix(const char* name) { return std::string(name, std::strlen(name) + 1); }

bool IPCRequest::RequestPayload(const char* name, std::string& payload) {
  Abort();
  if (name == nullptr) return false;
  const size_t nameBytes = std::strlen(name) + 1;
  if (payload.size() < nameBytes || !PayloadFits(nameBytes, payload.size() - nameBytes)) {
    return false;  // too large: nothing sent, nothing pending
  }
  if (payload.size() > nameBytes) payload.push_back('\0');  // the JSON text's zero byte
  requestName = name;
  IPCManager& manager = IPCManager::Instance();
  // Built for this send only: the channel takes its own copy, so a pending
  // request holds no payload bytes.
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

Value IPCRequest::GetData() const {
  const char* bytes = response.Data();
  const size_t length = bytes != nullptr ? strnlen(bytes, response.Length()) : 0;
  Value result;
  result.Parse(std::string(bytes != nullptr ? bytes : "", length), CodecFormat::Json);
  return result;
}

void IPCRequest::OnResponse(const char* data, int length) {
  requestId = 0;  // no longer pending: the manager has removed its entry
  // A null pointer, 0 or a length beyond the buffer's limit (a negative one
  // included) leave the response empty.
  response.Assign(data, static_cast<uint32_t>(length));
  CallScript("OnResponse");
}

void IPCRequest::Reserved() {}

void IPCRequest::OnTimeout() {
  requestId = 0;
  CallScript("OnTimeout");
}

void IPCRequest::CallScript(const char* callback) {
  // The script dropped the object and its finalizer is due: the outcome is
  // cancelled silently, as the finalizer would have done.
  if (IsAwaitingFinalization(luaState, this)) return;
  // The script may drop its last reference and run the collector inside the
  // callback: our own reference keeps the object alive until the call is over.
  AddRef();
  try {
    CallObjectCallback(luaState, this, callback);
  } catch (const std::exception&) {
    OutputDebugStringA("IPCRequest: not enough memory to call the script");
  }
  Release();  // may delete this object: nothing may follow
}
