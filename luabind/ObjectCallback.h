#pragma once
// CallObjectCallback: calls object[name](object) from outside any Lua call
// (a timer or window callback) in one protected call that finds the object's
// userdata, reads the field and calls it. Nothing is raised and the stack is
// left as found; every failure is one report on the debugger output, its lines
// separated by "\n":
//
//   an error (while reading the field or in the callback):
//     <the error's text, as ReportLuaError writes it>
//     in OnResponse of request "status" (id 7)
//     stack traceback:
//     	[C]: in function 'error'
//     	...
//   a nil field:
//     LuaCaller::CallFunction, PushObject fail.
//     no OnResponse for request "status" (id 7); the object has "OnRespnse"
//
// where the part from ';' names the object's own field nearest the name
// (PushNearestOwnField), when one is near, with its type in parentheses when
// it is not a function: `; the object has "OnRespnse" (a number)`.
//
// The traceback is taken in the protected call's message handler, where the
// error was raised. The second line names the callback and, when an owner is
// given, what it belongs to ("in OnResponse", "no OnResponse" without one).
// A callback that runs without error pays for none of it.

#include <lua.hpp>

#include <cstddef>

class KivObject;

// What a callback belongs to, as its reports name it: `describe` writes a text
// such as `request "status" (id 7)` into out (a C string of at most size
// bytes; size leaves room for a quoted name, EscapedName.h, and 64 bytes
// more). Called only when a report is written, never raises.
struct CallbackOwner {
  void (*describe)(const void* data, char* out, size_t size);
  const void* data;
};

// True when the callback ran without error. Raises no Lua error and throws
// nothing; `owner` may be null.
bool CallObjectCallback(lua_State* L, KivObject* object, const char* name,
                        const CallbackOwner* owner = nullptr) noexcept;

// The same with the object's userdata on top of the stack (as PushLiveUserdata
// leaves it), which it pops: it is moved into the call without a collection
// step in between, so a caller that pushed it before running anything else
// knows that the collector has not taken it. The callback's argument is then
// the only hold the call keeps on it.
bool CallObjectCallbackOnTop(lua_State* L, KivObject* object, const char* name,
                             const CallbackOwner* owner = nullptr) noexcept;
