#include "module/ScriptApi.h"

#include "codec/LuaJson.h"
#include "ipc/IPCManager.h"
#include "ipc/IPCMessageLoop.h"
#include "luabind/CallContext.h"
#include "luabind/ObjectBinding.h"
#include "module/IPCRequest.h"
#include "module/PayloadLease.h"
#include "module/StateAttachment.h"
#include "value/LuaValueConverter.h"

#include <cstring>
#include <exception>
#include <new>
#include <string>

// Lua raises by longjmp, skipping C++ destructors: every function below reads
// all its arguments first (each check raises at its own point), and raises
// after its own C++ owners are gone.

int ScriptCreateObject(lua_State* L) {
  // While the state closes, a new object's userdata would never be finalized.
  if (!IsStateAttached(L)) return luaL_error(L, "IPC.CreateObject: the Lua state is closing");
  IPCRequest* request = new (std::nothrow) IPCRequest(L);
  if (request == nullptr) return luaL_error(L, "not enough memory");
  const PushOutcome outcome = PushObjectProtected(L, request);
  request->Release();  // the userdata, when it was made, owns the object now
  switch (outcome) {
    case PushOutcome::Pushed:
      return 1;
    case PushOutcome::Error:
      return lua_error(L);  // the error value is on top
    case PushOutcome::NotPushed:
      break;
  }
  return luaL_error(L, "class %s is not registered", IPCRequest::kClassName);
}

bool SendScriptRequest(lua_State* L, IPCRequest* request, const char* name, int valueIndex) {
  const bool attached = IsStateAttached(L);
  LuaConversionError error;
  bool converted = false;
  bool sent = false;
  bool outOfMemory = false;
  try {
    // The JSON text is written straight after the name, so that the payload
    // is built without another pass over it.
    PayloadLease lease;
    std::string& payload = lease.Text();
    payload.assign(name, std::strlen(name) + 1);
    converted = LuaJson::TryAppend(L, valueIndex, payload, error);
    // After the state's teardown nothing is sent: no callback could come.
    if (converted && attached) sent = request->RequestPayload(name, payload);
  } catch (const std::exception&) {
    outOfMemory = true;
  }  // the lease has ended before any raise
  if (outOfMemory) luaL_error(L, "not enough memory");
  if (!converted) error.Raise(L);
  return sent;
}

int ScriptRequest(lua_State* L) {
  CallContext ctx(L);
  IPCRequest* request = ctx.ObjectArg<IPCRequest>(IPCRequest::kClassName);
  const char* name = ctx.StringArg();
  ctx.PushBool(SendScriptRequest(L, request, name, ctx.argIndex++));
  return ctx.resultCount;
}

int ScriptAbort(lua_State* L) {
  CallContext ctx(L);
  ctx.ObjectArg<IPCRequest>(IPCRequest::kClassName)->Abort();
  return ctx.resultCount;
}

int ScriptClose(lua_State* L) {
  // Argument 2, the error object, is Lua's to pass on; results are ignored.
  void* block = TestObject(L, 1, IPCRequest::kClassName);
  if (block != nullptr) static_cast<IPCRequest*>(*static_cast<KivObject**>(block))->AbortOutOfScope();
  return 0;
}

int ScriptGetData(lua_State* L) {
  CallContext ctx(L);
  IPCRequest* request = ctx.ObjectArg<IPCRequest>(IPCRequest::kClassName);
  bool pushed = false;
  {
    // The reader allocates, so finalizers and nested message loops may run
    // while it reads: the view keeps its bytes valid whatever they do.
    const HeldResponse::View response = request->Response().Read();
    pushed = LuaJson::TryPush(L, response.Data(), response.Length());
  }  // the view has ended before any raise
  if (!pushed) return lua_error(L);  // the message is on top
  ctx.AddResults(1);
  return ctx.resultCount;
}

int ScriptRun(lua_State* L) {
  const bool limited = !lua_isnoneornil(L, 1);
  const lua_Integer ms = limited ? luaL_checkinteger(L, 1) : -1;
  luaL_argcheck(L, !limited || ms >= 0, 1, "value out of range");
  // Deliveries run inside a tick of a running loop: a loop nested there would
  // deliver the next answers before the one in hand has been handled.
  if (IPCManager::Instance().IsDelivering()) {
    return luaL_error(L, "IPC.Run: the message loop is running already (inside a callback or a "
                         "resumed IPC.Call)");
  }
  const LoopOutcome outcome = RunMessageLoop(ms);
  switch (outcome.end) {
    case LoopEnd::Idle:
      lua_pushliteral(L, "idle");
      return 1;
    case LoopEnd::Timeout:
      lua_pushliteral(L, "timeout");
      return 1;
    case LoopEnd::Quit:
      lua_pushliteral(L, "quit");
      lua_pushinteger(L, outcome.quitCode);
      return 2;
    case LoopEnd::Failed:
      break;
  }
  // lua_pushfstring knows %d, not %lu: the error codes fit an int.
  return luaL_error(L, "IPC.Run: %s failed (error %d)", outcome.failed,
                    static_cast<int>(outcome.error));
}
