#include "module/IPCRequest.h"

#include "ipc/IPCManager.h"
#include "luabind/LuaCaller.h"
#include "luabind/LuaRef.h"
#include "luabind/ObjectField.h"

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

}  // namespace

IPCRequest::IPCRequest(lua_State* L) : KivObject(kClassName), luaState(MainThreadOf(L)) {}

IPCRequest::~IPCRequest() {
  if (requestId != 0) IPCManager::Instance().Cancel(requestId);
}

bool IPCRequest::Request(const char* name, const Value& value) {
  Abort();  // at most one pending request: the new one replaces the old silently
  if (name == nullptr) return false;
  const std::string json = value.Serialize(CodecFormat::Json);
  // The name and its zero byte, then the JSON text and its zero byte unless empty.
  const size_t nameBytes = std::strlen(name) + 1;
  const size_t jsonBytes = json.empty() ? 0 : json.size() + 1;
  if (nameBytes + jsonBytes > ByteBuffer::kMaxBytes) return false;  // more than a buffer holds
  std::string payload;
  payload.reserve(nameBytes + jsonBytes);
  payload.append(name, nameBytes);
  if (jsonBytes > 0) payload.append(json.c_str(), jsonBytes);
  IPCManager& manager = IPCManager::Instance();
  const bool sent =
      manager.Send(payload.data(), static_cast<int>(payload.size()), &requestId);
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
  requestId = 0;  // no longer pending; the manager removes its entry afterwards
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
  // The script may drop its last reference and run the collector inside the
  // callback: our own reference keeps the object alive until the call is over.
  AddRef();
  try {
    LuaCaller caller(GetObjectField(luaState, this, callback));
    caller.PushArg(this);
    caller.CallFunction();
  } catch (const std::exception&) {
    OutputDebugStringA("IPCRequest: not enough memory to call the script");
  }
  Release();  // may delete this object: nothing may follow
}
