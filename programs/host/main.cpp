// tamoipc-host SCRIPT [ARGS...]
// tamoipc-host --help | --version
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
#include <cstring>
#include <string>

namespace {

// What the protected set-up needs, as plain C values: a Lua error there skips
// its frames, so no C++ object that owns memory may live in them.
struct HostSetup {
  int argc;
  char** argv;
  const char* modulePattern;  // "<folder>/?.so;" or empty
};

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

// Puts the pattern first on package.cpath.
void PrependModuleFolder(lua_State* L, const char* pattern) {
  if (pattern[0] == '\0') return;
  lua_getglobal(L, "package");
  lua_pushstring(L, pattern);
  if (lua_getfield(L, -2, "cpath") == LUA_TSTRING) {
    lua_concat(L, 2);
  } else {
    lua_pop(L, 1);
  }
  lua_setfield(L, -2, "cpath");
  lua_pop(L, 1);
}

// The state's set-up, run protected (it may run out of memory).
int OpenState(lua_State* L) {
  const auto* setup = static_cast<const HostSetup*>(lua_touserdata(L, 1));
  luaL_openlibs(L);
  PrependModuleFolder(L, setup->modulePattern);
  PublishHostTable(L);
#ifdef TAMO_HOST_NESTED_PUMP
  PublishNestedPump(L);  // the test host's
#endif
  SetArgTable(L, setup->argc, setup->argv);
  return 0;
}

// Loads the script and pushes its arguments, run protected; leaves the chunk
// and its arguments, or raises the load error.
int LoadMainChunk(lua_State* L) {
  const auto* setup = static_cast<const HostSetup*>(lua_touserdata(L, 1));
  lua_settop(L, 0);
  if (luaL_loadfile(L, setup->argv[1]) != LUA_OK) return lua_error(L);
  luaL_checkstack(L, setup->argc, "too many arguments to the script");
  for (int i = 2; i < setup->argc; ++i) lua_pushstring(L, setup->argv[i]);
  return lua_gettop(L);
}

// Loads and runs the script with its arguments; false after an error report.
bool RunMainChunk(lua_State* L, HostSetup& setup) {
  lua_pushcfunction(L, LoadMainChunk);
  lua_pushlightuserdata(L, &setup);
  if (lua_pcall(L, 1, LUA_MULTRET, 0) != LUA_OK) {
    const char* message = lua_tostring(L, -1);
    ReportError(message != nullptr ? message : "(error object is not a string)");
    lua_pop(L, 1);
    return false;
  }
  return CallReportingErrors(L, lua_gettop(L) - 1);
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
    int code = 0;
    if (TakeQuitRequest(code)) return code;
  }
}

// The pattern that finds modules next to the executable; empty when its folder
// is unknown.
std::string ModulePattern() {
  const std::string folder = ExecutableDirectory();
  if (folder.empty()) return std::string();
#ifdef _WIN32
  return folder + PathSeparator() + "?.dll;";
#else
  std::string pattern = folder + PathSeparator() + "?.so;";
#ifdef TAMO_INSTALLED_MODULE_DIR
  // Installed, the module lives apart from the programs, under the same prefix.
  pattern += folder + PathSeparator() + TAMO_INSTALLED_MODULE_DIR + PathSeparator() + "?.so;";
#endif
  return pattern;
#endif
}

constexpr const char* kUsage =
    "usage: tamoipc-host SCRIPT [ARGS...]\n"
    "       tamoipc-host --help | --version\n";

// Options come before the script; what follows it is the script's own. -1 when
// the program should go on with the script, else its exit code.
int HandleOptions(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const char* first = argv[1];
  if (std::strcmp(first, "--help") == 0 || std::strcmp(first, "-h") == 0) {
    std::fputs(kUsage, stdout);
    std::fputs("Runs the Lua 5.3 SCRIPT with ARGS in arg and the TamoIPC module on package.cpath,\n"
               "then the message loop until host.quit([code]); its code is the exit code.\n",
               stdout);
    return 0;
  }
  if (std::strcmp(first, "--version") == 0) {
    std::printf("tamoipc-host %s\n", TAMO_VERSION);
    return 0;
  }
  if (first[0] == '-' && first[1] != '\0') {
    std::fprintf(stderr, "tamoipc-host: unknown option '%s'\n%s", first, kUsage);
    return 2;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int optionsCode = HandleOptions(argc, argv);
  if (optionsCode >= 0) return optionsCode;
  lua_State* L = luaL_newstate();
  if (L == nullptr) {
    ReportError("cannot create a Lua state: not enough memory");
    return 1;
  }
  const std::string modulePattern = ModulePattern();
  HostSetup setup{argc, argv, modulePattern.c_str()};
  if (!OpenHostLibrary(L)) {
    lua_close(L);
    return 1;
  }
  lua_pushcfunction(L, OpenState);
  lua_pushlightuserdata(L, &setup);
  if (!CallReportingErrors(L, 1)) {
    CloseHostLibrary();
    lua_close(L);
    return 1;
  }

  int exitCode = 1;
  if (RunMainChunk(L, setup)) exitCode = RunMessageLoop();

  CloseHostLibrary();
  lua_close(L);  // finalises request objects and unloads the module
  return exitCode;
}
