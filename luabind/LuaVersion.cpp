#include "luabind/LuaVersion.h"

int ResumeCoroutine(lua_State* co, lua_State* from, int arguments, int* results) {
#if LUA_VERSION_NUM >= 504
  const int status = lua_resume(co, from, arguments, results);
#else
  const int status = lua_resume(co, from, arguments);
  *results = lua_gettop(co);
#endif
  if (status != LUA_OK && status != LUA_YIELD) *results = 0;
  return status;
}

bool CollectorIsRunning(lua_State* L) { return lua_gc(L, LUA_GCISRUNNING, 0) > 0; }

void* NewPlainUserdata(lua_State* L, size_t size) {
#if LUA_VERSION_NUM >= 504
  return lua_newuserdatauv(L, size, 0);
#else
  return lua_newuserdata(L, size);
#endif
}

void ShowWarnings(lua_State* L) {
#if LUA_VERSION_NUM >= 504
  lua_warning(L, "@on", 0);
#else
  static_cast<void>(L);
#endif
}
