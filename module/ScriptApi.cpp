#include "module/ScriptApi.h"

#include "luabind/CallContext.h"
#include "luabind/ObjectBinding.h"
#include "module/IPCRequest.h"
#include "module/StateAttachment.h"
#include "value/LuaValueConverter.h"

#include <exception>
#include <new>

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

int ScriptRequest(lua_State* L) {
  CallContext ctx(L);
  IPCRequest* request = ctx.ObjectArg<IPCRequest>(IPCRequest::kClassName);
  const char* name = ctx.StringArg();
  const bool attached = IsStateAttached(L);
  bool sent = false;
  bool outOfMemory = false;
  {
    // Raises its argument error before `value` owns anything; the block ends
    // the value's life before anything below may raise.
    Value value = LuaValueConverter(L).ToValue(ctx.argIndex++);
    try {
      // After the state's teardown nothing is sent: no callback could come.
      if (attached) sent = request->Request(name, value);
    } catch (const std::exception&) {
      outOfMemory = true;
    }
  }
  if (outOfMemory) return luaL_error(L, "not enough memory");
  ctx.PushBool(sent);
  return ctx.resultCount;
}

int ScriptAbort(lua_State* L) {
  CallContext ctx(L);
  ctx.ObjectArg<IPCRequest>(IPCRequest::kClassName)->Abort();
  return ctx.resultCount;
}

int ScriptGetData(lua_State* L) {
  CallContext ctx(L);
  IPCRequest* request = ctx.ObjectArg<IPCRequest>(IPCRequest::kClassName);
  bool pushed = false;
  bool outOfMemory = false;
  try {
    const Value data = request->GetData();
    pushed = LuaValueConverter(L).TryPushValue(data);
  } catch (const std::exception&) {
    outOfMemory = true;
  }
  if (outOfMemory) return luaL_error(L, "not enough memory");
  if (!pushed) return lua_error(L);  // the conversion's message is on top
  ctx.AddResults(1);
  return ctx.resultCount;
}
