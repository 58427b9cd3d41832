#include "module/SequentialCall.h"

#include "codec/LuaJson.h"
#include "ipc/EscapedName.h"
#include "luabind/ErrorReport.h"
#include "luabind/KivObject.h"
#include "luabind/LuaVersion.h"
#include "luabind/ObjectBinding.h"
#include "module/IPCRequest.h"
#include "module/ScriptApi.h"

#include <windows.h>
// windows.h maps GetClassName to the window function GetClassNameA; here it is
// KivObject's.
#undef GetClassName

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

// Lua raises by longjmp, skipping C++ destructors: no function here owns a
// C++ object; the request is sent by SendScriptRequest, which raises only
// after its own owners are gone.

namespace {

// Where a pending call stands. The continuation tells an outcome's resume
// (Delivering) from any other resume of the coroutine (then Abandoned).
enum class CallState { Waiting, Delivering, Abandoned, Done };

// The pending call's block, a full userdata without C++ members: collected
// with the state, nothing to free. The references are LUA_NOREF once released.
struct PendingCall {
  CallState state;
  int requestRef;
  int coroutineRef;
};

// IPC.Call's stack, kept for its continuation across the yield.
constexpr int kNameSlot = 1;
constexpr int kValueSlot = 2;
constexpr int kCallSlot = 3;
constexpr int kRequestSlot = 4;

IPCRequest* RequestAt(lua_State* L, int index) {
  return static_cast<IPCRequest*>(*static_cast<KivObject**>(CheckObject(L, index, IPCRequest::kClassName)));
}

// dead: finished, or ended by an error (as coroutine.status tells it).
bool IsDead(lua_State* co) {
  const int status = lua_status(co);
  if (status == LUA_YIELD) return false;
  if (status != LUA_OK) return true;
  lua_Debug ar;
  return lua_getstack(co, 0, &ar) == 0 && lua_gettop(co) == 0;
}

void ReportDropped(lua_State* L, const IPCRequest* request, bool timedOut, bool dead) {
  const std::string& name = request->Name();
  char quoted[kQuotedNameSize];
  WriteQuotedName(name.data(), static_cast<int>(std::min<size_t>(name.size(), INT_MAX)), quoted);
  char line[kQuotedNameSize + 100];
  std::snprintf(line, sizeof line, "IPC.Call(%s): %s dropped, the coroutine %s", quoted,
                timedOut ? "timeout" : "response", dead ? "is dead" : "was resumed by other means");
  DeferReportToScript(L, line);
}

// An error that ended the coroutine, with the request and the coroutine's
// traceback (its stack is kept as it was when the error was raised); or one
// that a to-be-closed variable raised as it was closed after it, when the
// stack is gone. Runs in the protected delivery: a memory error here is
// reported there.
void ReportCoroutineError(lua_State* L, lua_State* co, const IPCRequest* request, bool closing) {
  char described[kQuotedNameSize + 32];
  request->DescribeDelivered(described, sizeof described);
  char where[sizeof described + 60];
  std::snprintf(where, sizeof where, "%s the IPC.Call coroutine of %s",
                closing ? "in closing the variables of" : "in", described);
  PushErrorReport(L, co, -1, where, 0);
  DeferReportToScript(L, lua_tostring(L, -1));
  lua_pop(L, 1);
}

// Runs after every resume of a coroutine suspended in IPC.Call; its results
// are the values that resume passed.
int ContinueCall(lua_State* L, int, lua_KContext) {
  auto* call = static_cast<PendingCall*>(lua_touserdata(L, kCallSlot));
  call->state = call->state == CallState::Delivering ? CallState::Done : CallState::Abandoned;
  return lua_gettop(L) - kRequestSlot;
}

// The request object's OnResponse or OnTimeout, run protected from the message
// loop on the state's main thread with the object as argument 1: resumes the
// coroutine with the outcome, unless it has moved on.
int DeliverOutcome(lua_State* L, bool timedOut) {
  auto* call = static_cast<PendingCall*>(lua_touserdata(L, lua_upvalueindex(1)));
  if (call->coroutineRef == LUA_NOREF) return 0;  // delivered already
  // Released while the outcome was being delivered (a finalizer called its
  // __gc): the call ends as a cancelled one, or is dropped silently.
  KivObject* releasedObject = ReleasedObjectAt(L, 1);
  const bool cancelled =
      releasedObject != nullptr && std::strcmp(releasedObject->GetClassName(), IPCRequest::kClassName) == 0;
  IPCRequest* request =
      cancelled ? static_cast<IPCRequest*>(releasedObject) : RequestAt(L, 1);
  lua_rawgeti(L, LUA_REGISTRYINDEX, call->coroutineRef);  // kept on this stack meanwhile
  lua_State* co = lua_tothread(L, -1);
  luaL_unref(L, LUA_REGISTRYINDEX, call->coroutineRef);
  luaL_unref(L, LUA_REGISTRYINDEX, call->requestRef);
  call->coroutineRef = call->requestRef = LUA_NOREF;

  if (call->state != CallState::Waiting || lua_status(co) != LUA_YIELD) {
    if (!cancelled) ReportDropped(L, request, timedOut, IsDead(co));
    return 0;
  }
  luaL_checkstack(L, 3, "IPC.Call");
  int results = 2;
  if (cancelled) {
    lua_pushnil(L);
    lua_pushliteral(L, "cancelled");
  } else if (timedOut) {
    lua_pushnil(L);
    lua_pushliteral(L, "timeout");
  } else {
    const HeldResponse::View response = request->Response().Read();  // valid through the read
    if (LuaJson::TryPush(L, response.Data(), response.Length())) {
      results = 1;  // the answer as GetData gives it
    } else {
      lua_pushnil(L);
      lua_insert(L, -2);  // nil, the failure's message
    }
  }
  if (!lua_checkstack(co, results)) return luaL_error(L, "IPC.Call: coroutine stack overflow");
  lua_xmove(L, co, results);
  call->state = CallState::Delivering;
  int returned = 0;
  const int status = ResumeCoroutine(co, L, results, &returned);
  if (status == LUA_OK || status == LUA_YIELD) {
    lua_pop(co, returned);  // what it returned or yielded
    return 0;
  }
  ReportCoroutineError(L, co, request, false);
  if (CloseDeadCoroutine(L, co) != 0) {  // a __close raised
    ReportCoroutineError(L, co, request, true);
    lua_settop(co, 0);
  }
  return 0;
}

int DeliverResponse(lua_State* L) { return DeliverOutcome(L, false); }
int DeliverTimeout(lua_State* L) { return DeliverOutcome(L, true); }

void SetOutcomeHandler(lua_State* L, const char* field, lua_CFunction handler) {
  lua_pushvalue(L, kCallSlot);
  lua_pushcclosure(L, handler, 1);
  lua_setfield(L, kRequestSlot, field);
}

}  // namespace

int ScriptCall(lua_State* L) {
  if (lua_pushthread(L)) return luaL_argerror(L, 1, "IPC.Call must run inside a coroutine");
  lua_pop(L, 1);
  if (!lua_isyieldable(L)) return luaL_argerror(L, 1, "IPC.Call cannot yield here");
  luaL_checkstring(L, kNameSlot);
  lua_settop(L, kValueSlot);

  auto* call = static_cast<PendingCall*>(NewPlainUserdata(L, sizeof(PendingCall)));  // kCallSlot
  *call = PendingCall{CallState::Waiting, LUA_NOREF, LUA_NOREF};
  ScriptCreateObject(L);  // kRequestSlot
  RequestAt(L, kRequestSlot)->CallbacksHearTheirRelease();
  SetOutcomeHandler(L, "OnResponse", DeliverResponse);
  SetOutcomeHandler(L, "OnTimeout", DeliverTimeout);

  if (!SendScriptRequest(L, RequestAt(L, kRequestSlot), lua_tostring(L, kNameSlot), kValueSlot)) {
    lua_pushnil(L);
    lua_pushliteral(L, "not sent");
    return 2;
  }
  lua_pushvalue(L, kRequestSlot);
  call->requestRef = luaL_ref(L, LUA_REGISTRYINDEX);
  lua_pushthread(L);
  call->coroutineRef = luaL_ref(L, LUA_REGISTRYINDEX);
  lua_settop(L, kRequestSlot);  // the continuation finds the resume's values above
  return lua_yieldk(L, 0, 0, ContinueCall);
}
