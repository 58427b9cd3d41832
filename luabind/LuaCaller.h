#pragma once
// LuaCaller: a one-shot protected call of the function a LuaRef holds.
//
//   LuaCaller caller(GetObjectField(L, request, "OnResponse"));
//   caller.PushArg(request);
//   caller.CallFunction();
//
// Every failure (no function, an error while pushing or running) is written
// to the debugger output, never raised; the stack is left as found. Safe
// outside a Lua call (from a timer or window callback), together with
// GetObjectField.

#include "luabind/LuaRef.h"

class KivObject;

class LuaCaller {
 public:
  explicit LuaCaller(LuaRef func) noexcept;
  LuaCaller(const LuaCaller&) = delete;
  LuaCaller& operator=(const LuaCaller&) = delete;

  // Pushes the object (nil for null) as the next argument. Nothing happens
  // without a state; an object that cannot be pushed is not counted (a Lua
  // error while pushing is reported).
  void PushArg(KivObject* object) noexcept;

  // Calls the function with the arguments pushed so far and discards its
  // results; true when it ran without error. A missing function is reported as
  // "LuaCaller::CallFunction, PushObject fail."; a script error by its text.
  // The function and its arguments are gone from the stack afterwards.
  bool CallFunction() noexcept;

 private:
  lua_State* L;
  LuaRef func;
  int argCount;
};
