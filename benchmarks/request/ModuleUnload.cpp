#include "benchmarks/request/ModuleUnload.h"

#include "benchmarks/request/Samples.h"

#include <lua.hpp>
#include <windows.h>
#ifndef _WIN32
#include "platform_test_hooks.h"
#endif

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

// A state that has loaded the module and sent `pending` requests that stay
// pending; null after a report.
lua_State* StateWithPending(const char* moduleFolder, int pending) {
  lua_State* L = luaL_newstate();
  if (L == nullptr) return nullptr;
  luaL_openlibs(L);
  lua_getglobal(L, "package");
  lua_pushstring(L, (std::string(moduleFolder) + kModulePattern).c_str());
  lua_setfield(L, -2, "cpath");
  lua_pop(L, 1);
  if (luaL_loadstring(L, kIssuePending) != LUA_OK ||
      (lua_pushinteger(L, pending), lua_pcall(L, 1, 0, 0)) != LUA_OK) {
    std::fprintf(stderr, "request-benchmark: %s\n", lua_tostring(L, -1));
    lua_close(L);
    return nullptr;
  }
  return L;
}

// The window timers of this thread, which owns the module's window. Win32 has
// no call that lists them: each timer id a request could have used (the
// request ids 1..pending, and the module's own) is probed with KillTimer on
// the module's window, which kills them; the state is closed right after.
size_t LiveTimers(int pending) {
#ifdef _WIN32
  HWND window = ::FindWindowExW(HWND_MESSAGE, nullptr, L"KIV_IPC_MSG_WIN_CLASS", nullptr);
  size_t count = 0;
  for (int id = 0; window != nullptr && id <= pending + 1; ++id) {
    if (::KillTimer(window, static_cast<UINT_PTR>(id))) ++count;
  }
  return count;
#else
  (void)pending;
  return WinapiTimerCount();
#endif
}

}  // namespace

int RunModuleUnload(const Workload& work, const char* moduleFolder) {
  std::vector<double> samples;
  for (int round = 0; round < work.unloadRounds; ++round) {
    lua_State* L = StateWithPending(moduleFolder, work.unloadPending);
    if (L == nullptr) return 1;
    const Clock::time_point start = Clock::now();
    lua_close(L);
    samples.push_back(MicrosecondsSince(start));
  }
  Report("unload_1000_pending_ms", Percentile(samples, 0.5) / 1000);

  lua_State* L = StateWithPending(moduleFolder, work.timerPending);
  if (L == nullptr) return 1;
  Report("timers_pending_n", work.timerPending);
  Report("timers_with_pending", static_cast<double>(LiveTimers(work.timerPending)));
  lua_close(L);
  return 0;
}

}  // namespace requestbench
