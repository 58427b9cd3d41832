// luaopen_TamoIPC: the module's only export, called by `require "TamoIPC"`.
#include "luabind/ClassRegistration.h"
#include "luabind/ErrorReport.h"
#include "luabind/GlobalTable.h"
#include "luabind/Registration.h"
#include "module/IPCRequest.h"
#include "module/ScriptApi.h"
#include "module/SequentialCall.h"
#include "module/StateAttachment.h"

#include <exception>

#if defined(_WIN32)
#define TAMOIPC_EXPORT __declspec(dllexport)
#else
#define TAMOIPC_EXPORT __attribute__((visibility("default")))
#endif

namespace {

// The registration chains, owned by luaopen_TamoIPC's frame while a protected
// call publishes them, so that a Lua error there skips no owner.
struct ModuleRegistrations {
  Registration createObject;
  Registration methods;
};

int Publish(lua_State* L) {
  auto* chains = static_cast<ModuleRegistrations*>(lua_touserdata(L, 1));
  GlobalTable(L, "IPC").Register(chains->createObject);
  lua_getglobal(L, "IPC");  // the table just published into: OnError is read from it
  RecordReportTable(L, -1);
  lua_pop(L, 1);
  RegisterClass(L, IPCRequest::kClassName, chains->methods);
  return 0;
}

// Publishes IPC.CreateObject, IPC.Call, IPC.Run and the class; the Lua status of the publication
// (its error value on top when not LUA_OK). Throws std::bad_alloc when the
// chains cannot be built.
int PublishScriptApi(lua_State* L) {
  ModuleRegistrations chains{MakeFunctionEntry("CreateObject", ScriptCreateObject),
                             MakeFunctionEntry("Request", ScriptRequest)};
  Registration abort = MakeFunctionEntry("Abort", ScriptAbort);
  Registration getData = MakeFunctionEntry("GetData", ScriptGetData);
  Registration close = MakeFunctionEntry("__close", ScriptClose);  // after the three methods
  Registration call = MakeFunctionEntry("Call", ScriptCall);
  Registration run = MakeFunctionEntry("Run", ScriptRun);
  chains.createObject.Append(call).Append(run);
  chains.methods.Append(abort).Append(getData).Append(close);
  lua_pushcfunction(L, Publish);
  lua_pushlightuserdata(L, &chains);
  return lua_pcall(L, 1, 0, 0);
}

}  // namespace

extern "C" TAMOIPC_EXPORT int luaopen_TamoIPC(lua_State* L) {
  int status = LUA_OK;
  bool outOfMemory = false;
  try {
    status = PublishScriptApi(L);
  } catch (const std::exception&) {
    outOfMemory = true;  // raised below: a raise inside the handler would leak the exception
  }
  if (outOfMemory) return luaL_error(L, "TamoIPC: not enough memory");
  // An IPC global that is not a table: the indexing error, raised here after
  // the chains are gone.
  if (status != LUA_OK) return lua_error(L);

  // The transport: set up on the process's first load, opened again when an
  // earlier attempt found no channel. No C++ owner lives in this frame, so a
  // Lua error raised while attaching skips nothing.
  try {
    AttachStateToManager(L);
  } catch (const std::exception&) {
    outOfMemory = true;
  }
  if (outOfMemory) return luaL_error(L, "TamoIPC: not enough memory");
  return 0;
}
