#pragma once
// Reports on the debugger output (OutputDebugStringA).

#include <lua.hpp>

// Writes the text form of the Lua value at `index` (usually an error value) to
// the debugger output, leaving the stack unchanged. A string is written as it
// is, a number as Lua writes it; any other value as "(error object is a <type>
// value)". Allocates nothing in Lua and never raises, so it is safe outside a
// Lua call.
void ReportLuaError(lua_State* L, int index);

// Writes `prefix` followed by the text form of the value at `index` (as above).
void ReportLuaError(lua_State* L, int index, const char* prefix);
