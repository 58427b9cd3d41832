#include "module/CollectorNotice.h"

#include "luabind/ErrorReport.h"
#include "luabind/LuaVersion.h"

#include <climits>

namespace {

int StepCollector(lua_State* L) {
  CollectAsIfAllocated(L, static_cast<int>(lua_tointeger(L, 1)));
  return 0;
}

}  // namespace

void NoteOutsideMemory(lua_State* L, size_t bytes) noexcept {
  const size_t kib = bytes / 1024;
  if (L == nullptr || kib == 0 || !lua_checkstack(L, 2)) return;
  // A script that stopped its collector keeps it stopped: the held answers
  // then wait for its own collectgarbage().
  if (!CollectorIsRunning(L)) return;
  lua_pushcfunction(L, StepCollector);
  lua_pushinteger(L, static_cast<lua_Integer>(kib < INT_MAX ? kib : INT_MAX));
  if (lua_pcall(L, 1, 0, 0) != LUA_OK) {
    ReportLuaErrorToScript(L, -1, "TamoIPC: a finalizer failed: ");
    lua_pop(L, 1);
  }
}
