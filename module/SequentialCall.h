// IPC.Call: a request in sequential form, for scripts that write their flows as
// coroutines.
//
//   local data, err = IPC.Call("status", { verbose = true })
//
// Called from a coroutine, it sends the request as IPCRequest:Request does and
// yields; the outcome resumes the coroutine from the host's message loop with
// the answer as GetData gives it, or with nil and "timeout". A send that fails
// returns nil and "not sent" at once, without yielding.
//
// The pending call holds registry references on its request object and on the
// coroutine until the outcome, so neither needs a reference from the script. A
// coroutine that was resumed by other means in the meantime (IPC.Call then
// returns what that resume passed), or that is dead, is not resumed: the
// outcome is dropped with a report on the debugger output. Errors raised in the
// resumed coroutine go to the debugger output, as callback errors do.
#pragma once

#include <lua.hpp>

// IPC.Call(name [, value]) -> data | nil, "timeout" | nil, "not sent".
// Outside a coroutine, or where it cannot yield: an argument error, nothing sent.
int ScriptCall(lua_State* L);
