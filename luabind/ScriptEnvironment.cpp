/*
 * Finds the shared environment through a reference kept in a global, building a new one when that
 * fails.
 */
#include "luabind/ScriptEnvironment.h"

void PushScriptEnvironment(lua_State* L) {
  lua_getglobal(L, "__script_ref");
  if (lua_isinteger(L, -1)) {
    const lua_Integer ref = lua_tointegerx(L, -1, nullptr);
    lua_pop(L, 1);
    if (lua_rawgeti(L, LUA_REGISTRYINDEX, ref) == LUA_TTABLE) return;
  }
  // Pops whichever value failed its test: the non-integer global, or what the reference named.
  lua_pop(L, 1);

  lua_createtable(L, 0, 1);
  lua_pushvalue(L, -1);
  const int ref = luaL_ref(L, LUA_REGISTRYINDEX);  // kept for the life of the state
  lua_pushstring(L, "__index");
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  lua_settable(L, -3);
  lua_pushinteger(L, ref);
  lua_setglobal(L, "__script_ref");
}
