#include "luabind/LuaVersion.h"

int ResumeCoroutine(lua_State* co, lua_State* from, int arguments, int* results) {
#if LUA_VERSION_NUM >= 504
  const int status = lua_resume(co, from, arguments, results);
#else
  const int status = lua_resume(co, from, arguments);
  *results = lua_gettop(co);
#endif
  if (status != LUA_OK && status != LUA_YIELD) *results = 1;
  return status;
}

int CloseDeadCoroutine(lua_State* L, lua_State* co) {
#if LUA_VERSION_NUM >= 504
  // Kept on L to compare: lua_resetthread gives the coroutine's own error
  // again when no __close raised.
  luaL_checkstack(L, 2, "closing a coroutine");
  lua_xmove(co, L, 1);
  lua_pushvalue(L, -1);
  lua_xmove(L, co, 1);
  if (lua_resetthread(co) == LUA_OK) {
    lua_pop(L, 1);
    return 0;
  }
  lua_xmove(co, L, 1);
  const bool raised = lua_rawequal(L, -1, -2) == 0;
  if (raised) lua_xmove(L, co, 1);
  lua_settop(L, -2 - (raised ? 0 : 1));
  return raised ? 1 : 0;
#else
  static_cast<void>(L);
  lua_settop(co, 0);
  return 0;
#endif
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
