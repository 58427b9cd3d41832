#include "programs/peer/src/HeldString.h"

#include <lua.hpp>

namespace {

// luaL_unref in protected mode: its first use of the registry's free list may
// allocate. Should that fail, the string merely stays referenced.
int Unref(lua_State* L) {
  luaL_unref(L, LUA_REGISTRYINDEX, static_cast<int>(lua_tointeger(L, 1)));
  return 0;
}

}  // namespace

void HeldString::ReleaseHeld() {
  held_ = false;
  copy_.clear();
  if (L_ == nullptr) return;
  lua_pushcfunction(L_, Unref);
  lua_pushinteger(L_, ref_);
  if (lua_pcall(L_, 1, 0, 0) != LUA_OK) lua_pop(L_, 1);
  L_ = nullptr;
}
