/*
 * Directs a registration chain into a named global table or the globals.
 */
#include "luabind/GlobalTable.h"

GlobalTable::GlobalTable(lua_State* state, const char* tableName) : L(state), name(tableName) {
  if (name == nullptr) return;
  if (lua_getglobal(L, name) == LUA_TNIL) {
    lua_pop(L, 1);
    lua_createtable(L, 0, 0);
    lua_setglobal(L, name);
  } else {
    lua_pop(L, 1);
  }
}

void GlobalTable::Register(Registration& chain) {
  if (name == nullptr) {
    chain.Register(L, true);
    return;
  }
  // Looked up afresh, so a global replaced since construction is the target.
  lua_getglobal(L, name);
  chain.Register(L, false);
  lua_pop(L, 1);
}
