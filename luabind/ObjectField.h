#pragma once
// GetObjectField: a reference to a named field of a bound object, read as a
// script reads it (the object's own fields first, then its class's).

#include "luabind/LuaRef.h"

class KivObject;

// Returns a reference to object.name. A null object or name gives an empty
// reference; an object that cannot be pushed gives an empty reference with the
// stack unchanged; a missing (nil) field gives a reference with L set and ref
// -1, which CallFunction treats as no function. The read runs in protected
// mode: a Lua error raised by it (a script-replaced __index, out of memory) is
// written to the debugger output and gives the missing-field result. Never
// raises, leaves the stack as found: safe outside a Lua call. Throws
// std::bad_alloc only when the handle itself cannot be allocated, before any
// Lua work.
LuaRef GetObjectField(lua_State* L, KivObject* object, const char* name);
