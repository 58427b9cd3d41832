/* A host that ends by returning from main without closing its Lua state, as
 * many hosts do: it runs the script it is given, dispatches its thread's
 * messages until the script sets the global `finished`, and returns 23 (1
 * when the script failed). The module must let the process end at once. */
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
#include <windows.h>

#include <stdio.h>

/* Never closed; kept past main, where it stays reachable for leak checkers. */
static lua_State *state;

static int GlobalIsTrue(const char *name) {
  const int type = lua_getglobal(state, name);
  const int value = lua_toboolean(state, -1);
  lua_pop(state, 1);
  return type != LUA_TNIL && value;
}

int main(int argc, char **argv) {
  MSG msg;
  if (argc != 2) {
    fprintf(stderr, "usage: exit-return-host SCRIPT\n");
    return 1;
  }
  state = luaL_newstate();
  if (state == NULL) return 1;
  luaL_openlibs(state);
  if (luaL_dofile(state, argv[1]) != LUA_OK) {
    fprintf(stderr, "%s\n", lua_tostring(state, -1));
    return 1;
  }
  /* The script's requests end within their 5 s time limit: the wait is bounded. */
  while (!GlobalIsTrue("finished")) {
    if (GetMessageW(&msg, NULL, 0, 0) <= 0) {
      fprintf(stderr, "the message loop ended before the script finished\n");
      return 1;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return GlobalIsTrue("failed") ? 1 : 23;
}
