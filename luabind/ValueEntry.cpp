#include "luabind/ValueEntry.h"

ValueEntry::ValueEntry(lua_State* state, const char* entryName)
    : Registration(nullptr), L(state), name(entryName), ref(luaL_ref(state, LUA_REGISTRYINDEX)) {
  head = static_cast<RegEntry*>(this);
}

ValueEntry::~ValueEntry() {
  head = nullptr;  // the holder part owns nothing: the entry is this object
  luaL_unref(L, LUA_REGISTRYINDEX, ref);
}

void ValueEntry::Register(lua_State* state, bool asGlobal) {
  if (asGlobal) {
    lua_rawgeti(state, LUA_REGISTRYINDEX, ref);
    lua_setglobal(state, name);
  } else {
    lua_pushstring(state, name);
    lua_rawgeti(state, LUA_REGISTRYINDEX, ref);
    lua_settable(state, -3);
  }
  RegisterNext(state, asGlobal);
}
