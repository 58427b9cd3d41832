/*
 * Gathers arguments on the Lua stack, then slides the function beneath them for one protected
 * call; argCount says how many values to pass or, on early failure, to pop.
 */
#include "luabind/LuaCaller.h"

#include <windows.h>

#include <utility>

#include "luabind/ErrorReport.h"
#include "luabind/ObjectBinding.h"

LuaCaller::LuaCaller(LuaRef function) noexcept
    : L(function.Data()->L), func(std::move(function)), argCount(0) {}

void LuaCaller::PushArg(KivObject* object) noexcept {
  if (L == nullptr) return;
  switch (PushObjectProtected(L, object)) {
    case PushOutcome::Pushed:
      ++argCount;
      break;
    case PushOutcome::Error:
      ReportLuaError(L, -1);
      lua_pop(L, 1);
      break;
    case PushOutcome::NotPushed:
      break;
  }
}

bool LuaCaller::CallFunction() noexcept {
  if (L == nullptr) return false;
  const LuaRefData* record = func.Data();
  if (record->L == nullptr || record->ref == -1) {
    OutputDebugStringA("LuaCaller::CallFunction, PushObject fail.");
    lua_pop(L, argCount);
    return false;
  }
  if (!lua_checkstack(L, 1)) {
    OutputDebugStringA("LuaCaller::CallFunction, stack overflow.");
    lua_pop(L, argCount);
    return false;
  }
  lua_rawgeti(L, LUA_REGISTRYINDEX, record->ref);
  // With two arguments, a b f becomes f a b, the order lua_pcallk expects.
  lua_rotate(L, -(argCount + 1), 1);
  if (lua_pcallk(L, argCount, 0, 0, 0, nullptr) == LUA_OK) return true;
  // The failed call has already replaced function and arguments with one error value, so a single
  // pop restores the stack.
  ReportLuaError(L, -1);
  lua_pop(L, 1);
  return false;
}
