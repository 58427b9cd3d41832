#pragma once
// CallObjectCallback: calls object[name](object) from outside any Lua call
// (a timer or window callback) in one protected call that finds the object's
// userdata, reads the field and calls it.
//
// Observably the same as the three-step form
//   LuaCaller caller(GetObjectField(L, object, name));
//   caller.PushArg(object);
//   caller.CallFunction();
// which it replaces on the delivery path: the same reports on the debugger
// output in the same order, the stack left as found, nothing raised. A
// function that runs or raises costs one protected call; where the field gives
// no function (nil, or a push or read that raised), it goes on as the
// three-step form does from there.

#include <lua.hpp>

class KivObject;

// True when the callback ran without error. Raises no Lua error; may throw
// std::bad_alloc (as LuaRef does) only before any Lua work.
bool CallObjectCallback(lua_State* L, KivObject* object, const char* name);
