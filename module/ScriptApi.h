// The functions scripts call: IPC.CreateObject, IPC.Run and the IPCRequest
// methods Request, Abort, __close and GetData. Each checks and converts its
// Lua arguments, calls the request object, and converts the result back.
#pragma once

#include <lua.hpp>

class IPCRequest;

// IPC.CreateObject(): a new request object; arguments are ignored.
int ScriptCreateObject(lua_State* L);
// request:Request(name [, value]) -> boolean: true when the payload was handed
// to the channel.
int ScriptRequest(lua_State* L);
// request:Abort(): cancels the pending request, if any, without a callback.
int ScriptAbort(lua_State* L);
// The class's __close(value [, error]): Abort for a live request object, as
// Lua 5.4 calls it when a to-be-closed variable goes out of scope; nothing for
// any other value (a released object's request ended with its release).
// Never raises, so the error that ends the scope passes on unchanged.
int ScriptClose(lua_State* L);
// request:GetData() -> the last response parsed as JSON, or nil.
int ScriptGetData(lua_State* L);
// IPC.Run([ms]) -> "idle" | "timeout" | "quit", code: runs the host thread's
// message loop until no request is pending, ms milliseconds have passed, or a
// quit request comes. Refused inside a callback or a resumed IPC.Call.
int ScriptRun(lua_State* L);

// What Request does once its object and name are read: writes the value at
// valueIndex as JSON and sends it with the name; whether it was sent. Raises
// the value's argument error or "not enough memory" after its own C++ owners
// are gone, so the caller must have none alive either.
bool SendScriptRequest(lua_State* L, IPCRequest* request, const char* name, int valueIndex);
