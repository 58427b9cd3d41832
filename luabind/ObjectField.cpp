#include "luabind/ObjectField.h"

#include "luabind/ErrorReport.h"
#include "luabind/ObjectBinding.h"

namespace {

struct FieldRead {
  KivObject* object;
  const char* name;
  bool pushed;
  int ref;
};

int ReadInProtectedMode(lua_State* L) {
  auto* read = static_cast<FieldRead*>(lua_touserdata(L, 1));
  if (!PushObject(L, read->object)) return 0;
  read->pushed = true;
  lua_getfield(L, -1, read->name);  // through the class's __index
  read->ref = luaL_ref(L, LUA_REGISTRYINDEX);  // nil gives -1
  return 0;
}

}  // namespace

LuaRef GetObjectField(lua_State* L, KivObject* object, const char* name) {
  LuaRef result;  // allocated before any Lua work, so no registry slot can leak
  if (L == nullptr || object == nullptr || name == nullptr) return result;
  if (!lua_checkstack(L, 2)) return result;
  FieldRead read{object, name, false, -1};
  lua_pushcfunction(L, ReadInProtectedMode);
  lua_pushlightuserdata(L, &read);
  if (lua_pcall(L, 1, 0, 0) != LUA_OK) {
    ReportLuaError(L, -1);
    lua_pop(L, 1);
    // An error after luaL_ref cannot happen (nothing follows it), so no
    // reference is held here: the field counts as missing.
    result.Data()->Reset(L, -1);
    return result;
  }
  if (read.pushed) result.Data()->Reset(L, read.ref);
  return result;
}
