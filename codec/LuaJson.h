#pragma once
// LuaJson: the request path's conversions between Lua values and JSON text.
//
// The results are defined by the Value model: TryWrite gives the text that
// JsonCodec::Serialize writes for LuaValueConverter::ToValue of the value, and
// TryPush pushes what LuaValueConverter::PushValue pushes for JsonCodec::Parse
// of the text. Both first try a direct path that builds no Value and no json-c
// tree; it covers plain tables and standard JSON and hands anything else (an
// error, a deep or unusual value, a text with \u escapes beyond ASCII,
// comments or other json-c extensions) to the path through Value and json-c,
// so that the result is the same whichever path produced it.
//
// Neither function raises: both are safe where C++ owners are alive.

#include <cstddef>
#include <string>

#include <lua.hpp>

#include "value/LuaValueConverter.h"

namespace LuaJson {

// The JSON text of the Lua value at `index` (empty for nil, NaN and the other
// values that map to JSON null). False with `error` set when the value cannot
// be converted (the argument errors of LuaValueConverter::ToValue, or out of
// memory); `text` is then empty. The Lua stack is left as found.
bool TryWrite(lua_State* L, int index, std::string& text, LuaConversionError& error) noexcept;
// The same, appended to what `text` holds; on a false result `text` is left
// as found. Lets a caller write the text straight after a prefix of its own.
bool TryAppend(lua_State* L, int index, std::string& text, LuaConversionError& error) noexcept;

// Parses `text` (read up to its first NUL byte, or `length`) and pushes one Lua
// value for it: nil when it does not parse. False with the error message pushed
// in its place when the push failed (out of memory); without two free stack
// slots it pushes nothing and returns false.
bool TryPush(lua_State* L, const char* text, size_t length) noexcept;

// The same through Value and json-c alone: the reference the direct paths are
// tested against.
bool TryWriteThroughValue(lua_State* L, int index, std::string& text, LuaConversionError& error) noexcept;
bool TryPushThroughValue(lua_State* L, const char* text, size_t length) noexcept;

}  // namespace LuaJson
