// LuaVersion: where Lua 5.3 and 5.4 differ in the C API, the rest of the tree
// calls these functions; each gives both versions one behaviour.
#pragma once

#include <lua.hpp>

#include <cstddef>

// lua_resume, with the number of values it left on top of co's stack in
// *results: those yielded or returned, or the error value (1). Pop exactly
// those: a yielded C function's own slots lie below them in 5.4.
int ResumeCoroutine(lua_State* co, lua_State* from, int arguments, int* results);

// Ends a coroutine that an error ended, its error value on top: 5.4 closes its
// pending to-be-closed variables, as coroutine.close does (5.3 has none).
// Returns 1 with an error that one of them raised on top of co's stack, else 0
// with the stack empty. A memory error of its own is raised on L.
int CloseDeadCoroutine(lua_State* L, lua_State* co);

// Whether the collector runs its own steps: false when the script stopped it,
// and while a finalizer runs or the state closes (5.3 reports 0 then, 5.4 -1).
bool CollectorIsRunning(lua_State* L);

// A full userdata of `size` bytes with no user value (5.3 gives every userdata
// one, nil).
void* NewPlainUserdata(lua_State* L, size_t size);

// For a host, not a module: lets the script author see the state's warnings on
// standard error, as lua.c's -W does. Lua 5.4 turns an error in a finalizer into
// a warning ("Lua warning: error in __gc metamethod (...)"); 5.3 raises it from
// the allocation that ran the collector and has no warnings, so this does
// nothing there.
void ShowWarnings(lua_State* L);
