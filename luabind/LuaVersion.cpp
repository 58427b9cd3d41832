#include "luabind/LuaVersion.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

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

namespace {
std::atomic<void (*)(const char*)> shownWarningSink{nullptr};
}  // namespace

void SetShownWarningSink(void (*sink)(const char* line)) { shownWarningSink.store(sink); }

#if LUA_VERSION_NUM >= 504
namespace {

// The registry's key of the KiB stepped since the last full collection.
const char kSteppedKey = 0;
constexpr lua_Integer kFullCollectionFloorKiB = 2048;

// Whether the collector runs in generational mode. Only switching tells: to
// incremental mode, which is harmless when it is already in it; from
// generational mode, switching back runs a full collection.
bool SwitchToIncrementalWasGenerational(lua_State* L) { return lua_gc(L, LUA_GCINC, 0, 0, 0) == LUA_GCGEN; }

}  // namespace
#endif

void CollectAsIfAllocated(lua_State* L, int kib) {
  lua_gc(L, LUA_GCSTEP, kib);
#if LUA_VERSION_NUM >= 504
  lua_rawgetp(L, LUA_REGISTRYINDEX, &kSteppedKey);
  lua_Integer stepped = lua_tointeger(L, -1) + kib;
  lua_pop(L, 1);
  const lua_Integer heapKiB = lua_gc(L, LUA_GCCOUNT, 0);
  if (stepped >= heapKiB && stepped >= kFullCollectionFloorKiB) {
    stepped = 0;
    if (SwitchToIncrementalWasGenerational(L)) lua_gc(L, LUA_GCGEN, 0, 0);  // a full collection
  }
  lua_pushinteger(L, stepped);
  lua_rawsetp(L, LUA_REGISTRYINDEX, &kSteppedKey);
#endif
}

void* NewPlainUserdata(lua_State* L, size_t size) {
#if LUA_VERSION_NUM >= 504
  return lua_newuserdatauv(L, size, 0);
#else
  return lua_newuserdata(L, size);
#endif
}

#if LUA_VERSION_NUM >= 504
namespace {

// The warning being assembled from its pieces, per thread (a state runs on
// one); trivial, so that a module linking this file registers no destructor.
thread_local char pendingWarning[1024];
thread_local size_t pendingLength = 0;

void WarnOn(void* state, const char* piece, int continued);
void WarnOff(void* state, const char* piece, int continued);

// "@on" and "@off", alone in a message, switch the warnings.
bool IsControl(void* state, const char* piece, int continued) {
  if (continued != 0 || piece[0] != '@') return false;
  if (std::strcmp(piece, "@on") == 0) lua_setwarnf(static_cast<lua_State*>(state), WarnOn, state);
  if (std::strcmp(piece, "@off") == 0) lua_setwarnf(static_cast<lua_State*>(state), WarnOff, state);
  return true;
}

void WarnOff(void* state, const char* piece, int continued) { IsControl(state, piece, continued); }

void Append(const char* text) {
  const size_t room = sizeof pendingWarning - 1 - pendingLength;
  const size_t length = std::min(std::strlen(text), room);
  std::memcpy(pendingWarning + pendingLength, text, length);
  pendingLength += length;
}

void WarnContinued(void* state, const char* piece, int continued) {
  Append(piece);
  if (continued != 0) {
    lua_setwarnf(static_cast<lua_State*>(state), WarnContinued, state);
    return;
  }
  pendingWarning[pendingLength++] = '\n';
  std::fwrite(pendingWarning, 1, pendingLength, stderr);
  std::fflush(stderr);
  if (auto* sink = shownWarningSink.load()) {
    pendingWarning[pendingLength - 1] = '\0';
    sink(pendingWarning);
  }
  pendingLength = 0;
  lua_setwarnf(static_cast<lua_State*>(state), WarnOn, state);
}

void WarnOn(void* state, const char* piece, int continued) {
  if (IsControl(state, piece, continued)) return;
  pendingLength = 0;
  Append("Lua warning: ");
  WarnContinued(state, piece, continued);
}

}  // namespace
#endif

void ShowWarnings(lua_State* L) {
#if LUA_VERSION_NUM >= 504
  lua_setwarnf(L, WarnOn, L);
#else
  static_cast<void>(L);
#endif
}
