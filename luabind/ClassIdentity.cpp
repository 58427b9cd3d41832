#include "luabind/ClassIdentity.h"

namespace {

// Its address is the registry key of the class records.
const char classRecordsKey = 0;

// Pushes the records table, or nil when none exists yet. No allocation.
int PushRecords(lua_State* L) { return lua_rawgetp(L, LUA_REGISTRYINDEX, &classRecordsKey); }

}  // namespace

void RecordClassMetatable(lua_State* L, int index) {
  index = lua_absindex(L, index);
  if (PushRecords(L) != LUA_TTABLE) {
    lua_pop(L, 1);
    lua_createtable(L, 0, 1);
    lua_pushvalue(L, -1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &classRecordsKey);
  }
  lua_pushvalue(L, index);
  if (lua_rawget(L, -2) != LUA_TTABLE) {
    lua_pop(L, 1);
    lua_pushvalue(L, index);
    lua_createtable(L, 0, 1);
    lua_rawset(L, -3);
  } else {
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
}

void RecordTrustedBase(lua_State* L, int index, const char* name) {
  index = lua_absindex(L, index);
  RecordClassMetatable(L, index);
  PushTrustedBaseSet(L, index);
  lua_pushboolean(L, 1);
  lua_setfield(L, -2, name);  // the set is a plain table: a raw store in effect
  lua_pop(L, 1);
}

bool PushTrustedBaseSet(lua_State* L, int index) {
  index = lua_absindex(L, index);
  if (PushRecords(L) != LUA_TTABLE) {
    lua_pop(L, 1);
    return false;
  }
  lua_pushvalue(L, index);
  if (lua_rawget(L, -2) != LUA_TTABLE) {
    lua_pop(L, 2);
    return false;
  }
  lua_remove(L, -2);
  return true;
}

bool IsFrameworkUserdata(lua_State* L, int index) {
  index = lua_absindex(L, index);
  if (lua_type(L, index) != LUA_TUSERDATA) return false;
  if (!lua_getmetatable(L, index)) return false;
  const bool known = PushTrustedBaseSet(L, -1);
  lua_pop(L, known ? 2 : 1);
  return known;
}
