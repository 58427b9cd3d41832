#include "luabind/LuaRef.h"

#include "luabind/ErrorReport.h"

namespace {

int UnrefInProtectedMode(lua_State* L) {
  luaL_unref(L, LUA_REGISTRYINDEX, static_cast<int>(lua_tointegerx(L, 1, nullptr)));
  return 0;
}

int RefInProtectedMode(lua_State* L) {
  auto* ref = static_cast<int*>(lua_touserdata(L, 1));
  lua_settop(L, 2);
  *ref = luaL_ref(L, LUA_REGISTRYINDEX);
  return 0;
}

}  // namespace

int RefProtected(lua_State* L) noexcept {
  int ref = LUA_NOREF;
  if (!lua_checkstack(L, 2)) {
    lua_pop(L, 1);
    return ref;
  }
  lua_pushcfunction(L, RefInProtectedMode);
  lua_insert(L, -2);
  lua_pushlightuserdata(L, &ref);
  lua_insert(L, -2);
  if (lua_pcall(L, 2, 0, 0) != LUA_OK) {
    lua_pop(L, 1);
    return LUA_NOREF;
  }
  return ref;
}

// luaL_unref stores into the registry and can run out of memory; run it
// protected so that releasing a reference never raises.
void UnrefProtected(lua_State* L, int ref) noexcept {
  if (ref < 0) return;  // nothing to release (Lua ignores it as well)
  if (!lua_checkstack(L, 2)) return;
  lua_pushcfunction(L, UnrefInProtectedMode);
  lua_pushinteger(L, ref);
  if (lua_pcall(L, 1, 0, 0) != LUA_OK) {
    ReportLuaError(L, -1, "LuaRef: ");
    lua_pop(L, 1);
  }
}

void LuaRefData::Unref() noexcept {
  if (L != nullptr && ref != -1) UnrefProtected(L, ref);
}

void LuaRefData::Reset(lua_State* state, int reference) noexcept {
  if (state == nullptr) return;
  Unref();  // in the state the old reference came from
  L = state;
  ref = reference;
}

bool LuaRefData::Push() const noexcept {
  if (L == nullptr || ref == -1) return false;
  if (!lua_checkstack(L, 1)) return false;
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
  return true;
}

LuaRef::LuaRef() : data(new LuaRefData) {}

LuaRef::LuaRef(const LuaRef& other) noexcept : data(other.data) { ++data->count; }

LuaRef& LuaRef::operator=(const LuaRef& other) noexcept {
  if (data != other.data) {
    Drop();
    data = other.data;
    ++data->count;
  }
  return *this;
}

LuaRef::~LuaRef() { Drop(); }

void LuaRef::Drop() noexcept {
  if (--data->count == 0) {
    data->Unref();
    delete data;
  }
  data = nullptr;
}
