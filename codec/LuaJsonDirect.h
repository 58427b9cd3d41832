#pragma once
// The direct paths behind LuaJson::TryWrite and LuaJson::TryPush, declared for
// the differential tests that hold them to the paths through Value.

#include <cstddef>
#include <string>

#include <lua.hpp>

namespace LuaJson {

// Writes the Lua value at `index` as json-c writes it after the conversion to
// Value, into `text`. False when the value is outside what the direct path
// covers (any value the conversion refuses among them): the caller then takes
// the path through Value. Never raises; the Lua stack may hold more on a false
// result (the caller restores it). Throws std::bad_alloc.
bool WriteDirect(lua_State* L, int index, std::string& text);
// The same, appended to what `text` holds (which may be left longer on a false
// result).
bool AppendDirect(lua_State* L, int index, std::string& text);

// Outcome of PushDirect.
enum class DirectPush {
  Pushed,     // one value pushed
  NotCovered, // nothing pushed: the text needs the path through json-c
  Failed,     // the error message pushed (out of memory)
};

// Parses the text [text, text + length), which ends at its first NUL byte, and
// pushes its Lua value; a NUL byte anywhere but after the whole value leaves
// the text to the path through json-c. Runs the Lua calls in protected mode;
// needs two free stack slots.
DirectPush PushDirect(lua_State* L, const char* text, size_t length) noexcept;

}  // namespace LuaJson
