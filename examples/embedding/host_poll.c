/* A minimal Linux host for TamoIPC with an event loop of its own (here plain
 * poll): one Lua 5.3 state on this thread, a script run in it (it loads the
 * module with require "TamoIPC"), then the loop, which watches the platform
 * stand-in's message descriptor beside its own and dispatches what is ready
 * there, until a quit request: the module posts one when the channel reports
 * a disconnect. Build against Lua 5.3 and the stand-in's libwinapi; from the
 * installed package (pkg-config and liblua5.3-dev):
 *   cc host_poll.c $(pkg-config --cflags --libs tamoipc) -o host_poll
 *   host_poll SCRIPT.lua */
#include <windows.h>
#include <event_loop_integration.h>

#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

#include <errno.h>
#include <poll.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: host_poll SCRIPT.lua\n");
    return 2;
  }
  lua_State* L = luaL_newstate();
  if (L == NULL) return 1;
  luaL_openlibs(L);
  if (luaL_dofile(L, argv[1]) != LUA_OK) {
    fprintf(stderr, "%s\n", lua_tostring(L, -1));
    lua_close(L);
    return 1;
  }
  /* The thread's message descriptor: readable while something is ready. */
  struct pollfd watched = {WinapiMessageFd(), POLLIN, 0};
  int exitCode = 1;
  while (watched.fd >= 0) {
    if (poll(&watched, 1, -1) < 0 && errno != EINTR) break;
    if (!WinapiDispatchReady(&exitCode)) break; /* the quit request */
  }
  lua_close(L); /* finalizes the request objects, then unloads the module */
  return exitCode;
}
