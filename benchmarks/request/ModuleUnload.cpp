#include "benchmarks/request/ModuleUnload.h"

#include "benchmarks/request/Samples.h"

#include <lua.hpp>

#include <cstdio>
#include <string>

namespace requestbench {
namespace {

#ifdef _WIN32
const char kModulePattern[] = "\\?.dll";
#else
const char kModulePattern[] = "/?.so";
#endif

const char kIssuePending[] = R"(
  require "TamoIPC"
  held = {}
  for i = 1, ... do
    local request = IPC.CreateObject()
    assert(request:Request("hold", i), "the request was not sent")
    held[i] = request
  end
)";

}  // namespace

int RunModuleUnload(const Workload& work, const char* moduleFolder) {
  std::vector<double> samples;
  for (int round = 0; round < work.unloadRounds; ++round) {
    lua_State* L = luaL_newstate();
    if (L == nullptr) return 1;
    luaL_openlibs(L);
    lua_getglobal(L, "package");
    lua_pushstring(L, (std::string(moduleFolder) + kModulePattern).c_str());
    lua_setfield(L, -2, "cpath");
    lua_pop(L, 1);
    if (luaL_loadstring(L, kIssuePending) != LUA_OK ||
        (lua_pushinteger(L, work.unloadPending), lua_pcall(L, 1, 0, 0)) != LUA_OK) {
      std::fprintf(stderr, "request-benchmark: %s\n", lua_tostring(L, -1));
      lua_close(L);
      return 1;
    }
    const Clock::time_point start = Clock::now();
    lua_close(L);
    samples.push_back(MicrosecondsSince(start));
  }
  Report("unload_1000_pending_ms", Percentile(samples, 0.5) / 1000);
  return 0;
}

}  // namespace requestbench
