#include "luabind/ScriptEntry.h"

#include "luabind/ErrorReport.h"
#include "luabind/ScriptEnvironment.h"

void ScriptEntry::Register(lua_State* L, bool asGlobal) {
  // Without a chunk name, Lua's messages name the chunk by its own text.
  const char* name = chunkName != nullptr ? chunkName : buffer;
  if (luaL_loadbufferx(L, buffer, size, name, nullptr) != LUA_OK) {
    ReportLuaError(L, -1);
    lua_pop(L, 1);
  } else {
    if (!asGlobal) {
      // Target T at -2, chunk at -1. A T with a metatable of its own keeps it.
      if (lua_getmetatable(L, -2)) {
        lua_pop(L, 1);
      } else {
        PushScriptEnvironment(L);
        lua_setmetatable(L, -3);
      }
      lua_pushvalue(L, -2);
      lua_setupvalue(L, -2, 1);  // the chunk's _ENV becomes T
    }
    if (lua_pcallk(L, 0, 0, 0, 0, nullptr) != LUA_OK) {
      ReportLuaError(L, -1);
      lua_pop(L, 1);
    }
  }
  RegisterNext(L, asGlobal);
}

Registration MakeScriptEntry(const char* buffer, uint32_t size, const char* chunkName) {
  return Registration(new ScriptEntry(buffer, size, chunkName));
}
