#pragma once
// Reports on the debugger output (OutputDebugStringA), or to the script's
// IPC.OnError for the reports about its objects.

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

// Reports about the script's objects go where the script says: the function
// at field OnError of the table recorded here (read raw, so that no metamethod
// runs at report time), else the debugger output. Records the table at `index`
// for L's state; may raise a memory error.
void RecordReportTable(lua_State* L, int index);

// Hands `text` to OnError when it is a function, called in protected mode on
// L; else, or when it raises or is not a function or nil, writes `text` and
// that second error to the debugger output. Never raises.
void ReportToScript(lua_State* L, const char* text) noexcept;

// As ReportToScript, but while a protected delivery runs (between
// BeginDeliveryReports and EndDeliveryReports on this thread) the text is kept
// and handed to OnError once the delivery has unwound.
void DeferReportToScript(lua_State* L, const char* text) noexcept;

// Brackets a protected delivery; End hands over what was deferred inside it.
size_t BeginDeliveryReports() noexcept;
void EndDeliveryReports(lua_State* L, size_t mark) noexcept;

// ReportLuaError's text (with `prefix`), through ReportToScript.
void ReportLuaErrorToScript(lua_State* L, int index, const char* prefix) noexcept;
