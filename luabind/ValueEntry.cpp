/*
 * Keeps a Lua value in the registry and publishes it under a name, as holder and entry in one.
 */
#include "luabind/ValueEntry.h"

#include "luabind/LuaRef.h"

#include <new>

ValueEntry::ValueEntry(lua_State* state, const char* entryName)
    : Registration(nullptr), L(state), name(entryName), ref(RefProtected(state)) {
  // The head is still null here, so the base destructor run by this throw deletes nothing.
  if (ref == LUA_NOREF) throw std::bad_alloc();
  head = static_cast<RegEntry*>(this);
}

ValueEntry::~ValueEntry() {
  // Otherwise the base destructor would delete this object again.
  head = nullptr;  // the holder part owns nothing: the entry is this object
  UnrefProtected(L, ref);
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
