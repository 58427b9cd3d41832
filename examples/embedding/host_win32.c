/* A minimal Windows host for TamoIPC: one Lua 5.3 state on this thread, a
 * script run in it (it loads the module with require "TamoIPC"), then the
 * thread's message loop, which delivers the module's answers and time-outs,
 * until a quit request: the module posts one when the channel reports a
 * disconnect. Build against lua53.dll and user32; on Linux the same code
 * builds against the stand-in's <windows.h> and libwinapi, from the installed
 * package (pkg-config and liblua5.3-dev):
 *   cc host_win32.c $(pkg-config --cflags --libs tamoipc) -o host_win32
 *   host_win32 SCRIPT.lua */
#include <windows.h>

#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

#include <stdio.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: host_win32 SCRIPT.lua\n");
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
  /* No window filter: the module's window is one of this thread's windows. */
  MSG msg;
  BOOL got;
  while ((got = GetMessageW(&msg, NULL, 0, 0)) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  lua_close(L); /* finalizes the request objects, then unloads the module */
  return got == 0 ? (int)msg.wParam : 1;
}
