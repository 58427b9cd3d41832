#pragma once
// The shared script environment: one table per Lua state whose `__index` is the
// global table. Script entries published into a table give it this table as
// metatable, so that their reads of missing names fall back to the globals.
// The global `__script_ref` holds its registry reference.

#include <lua.hpp>

// Pushes the shared environment table, creating it on first use. A
// `__script_ref` that is not an integer naming a table in the registry (a
// script may have overwritten it) is replaced by a new environment. May raise
// on out-of-memory: call it inside a Lua call.
void PushScriptEnvironment(lua_State* L);
