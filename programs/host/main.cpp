// tamoipc-host SCRIPT [ARGS...]
//
// A small host application: a Lua 5.3 state with the standard libraries, the
// `host` table, and `require "TamoIPC"` finding the module built next to this
// executable. It runs the script's main chunk, then the message loop on the
// same thread until the first quit request, and exits with that request's code.
#include "programs/host/ExecutablePath.h"
#include "programs/host/HostLibrary.h"
#include "programs/host/ScriptErrors.h"

#include <lua.hpp>
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// arg as the stock interpreter sets it: arg[0] the script, arg[1..] its
// arguments, arg[-1] the host program.
void SetArgTable(lua_State* L, int argc, char** argv) {
  lua_createtable(L, argc - 2, 2);
  for (int i = 0; i < argc; ++i) {
    lua_pushstring(L, argv[i]);
    lua_rawseti(L, -2, i - 1);
  }
  lua_setglobal(L, "arg");
}

// Puts the executable's folder first on package.cpath, then (where the module
// is installed apart from the programs) the module folder under the same prefix.
void PrependModuleFolder(lua_State* L) {
  const std::string folder = ExecutableDirectory();
  if (folder.empty()) return;
#ifdef _WIN32
  const std::string pattern = folder + PathSeparator() + "?.dll;";
#else
  std::string pattern = folder + PathSeparator() + "?.so;";
#ifdef TAMO_INSTALLED_MODULE_DIR
  pattern += folder + PathSeparator() + TAMO_INSTALLED_MODULE_DIR + PathSeparator() + "?.so;";
#endif
#endif
  lua_getglobal(L, "package");
  lua_getfield(L, -1, "cpath");
  const char* old = lua_tostring(L, -1);
  lua_pushstring(L, (pattern + (old != nullptr ? old : "")).c_str());
  lua_setfield(L, -3, "cpath");
  lua_pop(L, 2);
}

// Loads and runs the script with its arguments; false after an error report.
bool RunMainChunk(lua_State* L, int argc, char** argv) {
  if (luaL_loadfile(L, argv[1]) != LUA_OK) {
    ReportError(lua_tostring(L, -1));
    lua_pop(L, 1);
    return false;
  }
  for (int i = 2; i < argc; ++i) lua_pushstring(L, argv[i]);
  return CallReportingErrors(L, argc - 2);
}

int RunMessageLoop() {
  MSG message;
  for (;;) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) return static_cast<int>(message.wParam);  // WM_QUIT
    if (got < 0) return 1;
    TranslateMessage(&message);
    DispatchMessageW(&message);
    RunDueHostTimers();
  }
}

// Set-up that may raise a Lua error (out of memory) runs protected.
int OpenState(lua_State* L) {
  luaL_openlibs(L);
  PrependModuleFolder(L);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tamoipc-host SCRIPT [ARGS...]\n");
    return 1;
  }
  lua_State* L = luaL_newstate();
  if (L == nullptr) {
    ReportError("cannot create a Lua state: not enough memory");
    return 1;
  }
  lua_pushcfunction(L, OpenState);
  if (!CallReportingErrors(L, 0) || !OpenHostLibrary(L)) {
    lua_close(L);
    return 1;
  }
  SetArgTable(L, argc, argv);

  int exitCode = 1;
  if (RunMainChunk(L, argc, argv)) exitCode = RunMessageLoop();

  CloseHostLibrary();
  lua_close(L);  // finalises request objects and unloads the module
  return exitCode;
}
