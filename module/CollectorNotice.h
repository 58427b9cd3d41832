// CollectorNotice: tells a Lua state's collector of memory that a small
// userdata holds outside Lua's heap (a held response of megabytes behind an
// object of a hundred bytes), so that objects the script drops are collected,
// and their memory given back, at the pace of what they hold rather than of
// the little Lua itself allocated for them.
#pragma once

#include <cstddef>

#include <lua.hpp>

// Runs a collection step in proportion to `bytes` (lua_gc's LUA_GCSTEP with
// the size in KiB: as if Lua had allocated that much), in protected mode.
// Bytes under 1 KiB are not worth a step; a collector the script stopped
// takes none. The step may run finalizers; an error in one is reported
// through ReportToScript (IPC.OnError, else the debugger output). Never
// raises; call it on
// the thread that owns the state, where no Lua call of that state is in the
// middle of an API call.
void NoteOutsideMemory(lua_State* L, size_t bytes) noexcept;
