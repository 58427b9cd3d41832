#pragma once
// Reports on the debugger output (OutputDebugStringA).

#include <lua.hpp>

#include <cstddef>

// Writes the text form of the Lua value at `index` (usually an error value) to
// the debugger output, leaving the stack unchanged. A string is written as it
// is, a number as Lua writes it; any other value as "(error object is a <type>
// value)". Allocates nothing in Lua and never raises, so it is safe outside a
// Lua call.
void ReportLuaError(lua_State* L, int index);

// Writes `prefix` followed by the text form of the value at `index` (as above).
void ReportLuaError(lua_State* L, int index, const char* prefix);

// The text form above of the value at `index`, without allocating or raising:
// a string's own text, else the form written into `buffer`.
const char* ErrorText(lua_State* L, int index, char* buffer, size_t size);

// Pushes the report of an error raised in thread `co` (L itself or a coroutine
// that ended by it), three parts on lines of their own: the text form of the
// value at `errorIndex` of co's stack, `where`, and co's traceback from
// `level` as luaL_traceback writes it ("stack traceback:\n\t..."). Raises only
// a memory error: for protected code, such as a message handler.
void PushErrorReport(lua_State* L, lua_State* co, int errorIndex, const char* where, int level);
