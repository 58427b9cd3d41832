/*
 * A Lua module whose table holds one function, answer, which returns 42.
 */
#include <lua.hpp>

namespace {

int Answer(lua_State* L) {
  lua_pushinteger(L, 42);
  return 1;
}

}  // namespace

extern "C" __declspec(dllexport) int luaopen_winsmoke(lua_State* L) {
  lua_newtable(L);
  lua_pushcfunction(L, Answer);
  lua_setfield(L, -2, "answer");
  return 1;
}
