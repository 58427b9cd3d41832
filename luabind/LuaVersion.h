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

// Runs the collector as if Lua had allocated `kib` KiB (LUA_GCSTEP), for
// memory that the state's objects hold outside Lua. 5.4's generational mode
// answers such a step with a minor collection, which never frees an old
// object, however much it holds: there a full collection follows each time
// the KiB stepped since the last one pass Lua's own heap (and 2 MiB). Raises
// only a memory error (or 5.3's finalizer errors): call it protected.
void CollectAsIfAllocated(lua_State* L, int kib);

// A full userdata of `size` bytes with no user value (5.3 gives every userdata
// one, nil).
void* NewPlainUserdata(lua_State* L, size_t size);

// For a host, not a module: shows the state's warnings on standard error, as
// lua.c -W does ("Lua warning: " and the message, one line, one write); a
// script's warn("@off") and warn("@on") turn them off and on. Lua 5.4 turns an
// error in a finalizer into a warning ("error in __gc (...)"); 5.3 raises it
// from the allocation that ran the collector and has no warnings: there this
// does nothing.
void ShowWarnings(lua_State* L);

// For a host: `sink` also receives each warning line that ShowWarnings shows,
// of any state in the process, without its newline (nullptr: none).
void SetShownWarningSink(void (*sink)(const char* line));
