/*
 * Creates a class metatable once per name, records the name as its own base and publishes the
 * methods into it.
 */
#include "luabind/ClassRegistration.h"

#include "luabind/ClassIdentity.h"
#include "luabind/RegistryTable.h"

void RegisterClass(lua_State* L, const char* className, Registration& methods) {
  if (luaL_newmetatable(L, className) == 0) {
    lua_pop(L, 1);
    return;
  }
  const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
  AddBaseClass(L, ref, className);
  RegistryTable(L, ref).Register(methods);
  // Frees only the temporary slot; the metatable stays registered under className.
  luaL_unref(L, LUA_REGISTRYINDEX, ref);
}

void AddBaseClass(lua_State* L, int metatableRef, const char* className) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, metatableRef);
  RecordTrustedBase(L, -1, className);
  if (lua_getfield(L, -1, "__base") != LUA_TTABLE) {
    lua_pop(L, 1);
    lua_createtable(L, 0, 1);
    lua_pushvalue(L, -1);
    // Index -3 is the metatable, below the new table and its copy.
    lua_setfield(L, -3, "__base");
  }
  lua_pushboolean(L, 1);
  lua_setfield(L, -2, className);
  lua_pop(L, 2);
}
