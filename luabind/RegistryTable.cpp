/*
 * Resolves a registry reference to its table, so that a chain can publish into it.
 */
#include "luabind/RegistryTable.h"

void RegistryTable::Register(Registration& chain) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
  chain.Register(L, false);
  lua_pop(L, 1);
}

bool RegistryTable::Push() const {
  if (L == nullptr || ref == -1) return false;
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
  return true;
}
