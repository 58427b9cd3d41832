#pragma once
// CallContext: how a published native function reads its arguments and counts
// its results. Each reader takes the argument at argIndex and advances it; each
// writer adds the number of values it pushed to resultCount; the function
// returns resultCount.
//
//   int Request(lua_State* L) {
//     CallContext ctx(L);
//     auto* request = ctx.ObjectArg<IPCRequest>("IPCRequest");
//     const char* name = ctx.StringArg();
//     ...
//     ctx.PushBool(ok);
//     return ctx.resultCount;
//   }
//
// The readers raise Lua argument errors: read every argument before any owning
// C++ object exists in the function. A method's object stays alive until the
// method returns (its userdata, at stack index 1, holds the reference until the
// collector finalizes it), so its pointer may be kept across calls that run
// Lua code; the method must leave its self at stack index 1. A Value result is pushed with
// LuaValueConverter and counted with AddResults.

#include <lua.hpp>

#include "luabind/KivObject.h"
#include "luabind/ObjectBinding.h"

struct CallContext {
  explicit CallContext(lua_State* state) noexcept : L(state) {}

  // Object argument of class className (or a class that names it as base).
  void* ObjectBlockArg(const char* className) { return CheckObject(L, argIndex++, className); }
  template <class T>
  T* ObjectArg(const char* className) {
    return static_cast<T*>(*static_cast<KivObject**>(ObjectBlockArg(className)));
  }
  // Text argument (a number is converted in place, as luaL_checklstring does).
  const char* StringArg() { return luaL_checklstring(L, argIndex++, nullptr); }

  void PushBool(bool value) {
    lua_pushboolean(L, value ? 1 : 0);
    ++resultCount;
  }
  // Object result: the object's userdata (nil for null); counts nothing when the
  // object cannot be pushed. May raise (see PushObject).
  bool PushObjectResult(KivObject* object) {
    const bool pushed = PushObject(L, object);
    if (pushed) ++resultCount;
    return pushed;
  }
  void AddResults(int count) noexcept { resultCount += count; }

  int argIndex = 1;
  int resultCount = 0;
  lua_State* L;
};
