#include "programs/peer/src/LuaHandler.h"

#include <lua.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Text of the error object on top of the stack, without raising another error:
// a number is spelled out here, since converting it in place allocates.
std::string ErrorText(lua_State* L) {
  if (lua_type(L, -1) == LUA_TSTRING) {
    size_t n = 0;
    const char* s = lua_tolstring(L, -1, &n);
    return std::string(s, n);
  }
  if (lua_type(L, -1) == LUA_TNUMBER) {
    char text[64];
    if (lua_isinteger(L, -1)) {
      std::snprintf(text, sizeof(text), LUA_INTEGER_FMT, lua_tointeger(L, -1));
    } else {
      std::snprintf(text, sizeof(text), LUA_NUMBER_FMT, lua_tonumber(L, -1));
      if (std::strpbrk(text, ".eEin") == nullptr) std::strcat(text, ".0");  // as tostring does
    }
    return text;
  }
  return std::string("(error object is a ") + luaL_typename(L, -1) + " value)";
}

int Panic(lua_State* L) {
  std::fprintf(stderr, "kiv-peer: unprotected Lua error: %s\n", ErrorText(L).c_str());
  return 0;  // Lua aborts
}

int CollectGarbage(lua_State* L) {
  lua_gc(L, LUA_GCCOLLECT, 0);
  return 0;
}

int OpenLibraries(lua_State* L) {
  luaL_openlibs(L);
  return 0;
}

// Pushes the type of the global `handle`, which a script's _G metatable may
// compute (and fail in).
int HandleType(lua_State* L) {
  lua_pushinteger(L, lua_getglobal(L, "handle"));
  return 1;
}

void SetField(lua_State* L, const char* key, const char* bytes, size_t size) {
  lua_pushlstring(L, bytes, size);
  lua_setfield(L, -2, key);
}

// Pushes a registry reference to the string at index `data` when it is over
// HeldString::kCopyLimit bytes, to be written from later; else 0.
void PushHold(lua_State* L, int data) {
  if (lua_type(L, data) != LUA_TSTRING || lua_rawlen(L, data) <= HeldString::kCopyLimit) {
    lua_pushinteger(L, 0);
    return;
  }
  lua_pushvalue(L, data);
  lua_pushinteger(L, luaL_ref(L, LUA_REGISTRYINDEX));
}

// Runs in protected mode: builds req, calls handle(req) and leaves its result,
// checked and spelled out, as six values: act, data, delay, id, disconnect and
// a reference that holds a large data string (or 0).
int RunHandler(lua_State* L) {
  const auto* request = static_cast<const PeerRequest*>(lua_touserdata(L, 1));
  lua_settop(L, 0);
  if (lua_getglobal(L, "handle") != LUA_TFUNCTION) {
    return luaL_error(L, "global 'handle' is not a function (a %s value)", luaL_typename(L, -1));
  }

  lua_createtable(L, 0, 5);
  SetField(L, "app", request->app, request->appLength);
  const char* payload = request->payload;
  const size_t size = request->payloadLength;
  const char* nameEnd = static_cast<const char*>(std::memchr(payload, '\0', size));
  const size_t nameLength = nameEnd != nullptr ? static_cast<size_t>(nameEnd - payload) : size;
  SetField(L, "name", payload, nameLength);
  if (nameEnd != nullptr) {
    const char* json = nameEnd + 1;
    const size_t rest = size - nameLength - 1;
    const char* jsonEnd = static_cast<const char*>(std::memchr(json, '\0', rest));
    const size_t jsonLength = jsonEnd != nullptr ? static_cast<size_t>(jsonEnd - json) : rest;
    if (jsonLength > 0) SetField(L, "json", json, jsonLength);
  }
  SetField(L, "payload", payload, size);
  lua_pushinteger(L, request->id);
  lua_setfield(L, -2, "id");
  lua_call(L, 1, 1);

  // Stack: 1 = result. Pushes act, data, delay, id, disconnect.
  const int type = lua_type(L, 1);
  if (type == LUA_TNIL) {
    lua_pushboolean(L, 0);
    return 1;
  }
  if (type == LUA_TSTRING) {
    lua_pushboolean(L, 1);
    lua_pushvalue(L, 1);
    lua_pushinteger(L, 0);
    lua_pushinteger(L, request->id);
    lua_pushboolean(L, 0);
    PushHold(L, 3);
    return 6;
  }
  if (type != LUA_TTABLE) {
    return luaL_error(L, "handle returned a %s; expected nil, a string or a table",
                      luaL_typename(L, 1));
  }

  lua_pushboolean(L, 1);  // 2: act

  const int dataType = lua_getfield(L, 1, "data");  // 3: data
  if (dataType != LUA_TNIL && dataType != LUA_TSTRING) {
    return luaL_error(L, "field 'data' must be a string or nil, got %s", luaL_typename(L, 3));
  }

  lua_Integer delay = 0;  // 4: delay
  if (lua_getfield(L, 1, "delay") != LUA_TNIL) {
    const lua_Number ms = lua_tonumber(L, -1);
    if (lua_type(L, -1) != LUA_TNUMBER || !(ms >= 0) || ms > 2147483647.0) {
      return luaL_error(L, "field 'delay' must be a number of milliseconds from 0 to 2147483647");
    }
    delay = static_cast<lua_Integer>(std::floor(ms));
  }
  lua_pop(L, 1);
  lua_pushinteger(L, delay);

  lua_Integer id = request->id;  // 5: id
  if (lua_getfield(L, 1, "id") != LUA_TNIL) {
    int isInteger = 0;
    id = lua_tointegerx(L, -1, &isInteger);
    if (lua_type(L, -1) != LUA_TNUMBER || !isInteger || id < -2147483648LL || id > 4294967295LL) {
      return luaL_error(L, "field 'id' must be a 32-bit integer");
    }
  }
  lua_pop(L, 1);
  lua_pushinteger(L, id);

  const int disconnectType = lua_getfield(L, 1, "disconnect");  // 6: disconnect
  if (disconnectType != LUA_TNIL && disconnectType != LUA_TBOOLEAN) {
    return luaL_error(L, "field 'disconnect' must be a boolean, got %s", luaL_typename(L, 6));
  }
  lua_pushboolean(L, lua_toboolean(L, 6));
  lua_replace(L, 6);
  PushHold(L, 3);
  return 6;
}

}  // namespace

LuaHandler::LuaHandler() : L_(lua_newstate(LuaMemory::Allocate, &memory_)) {
  if (L_ == nullptr) return;
  lua_atpanic(L_, Panic);
  lua_pushcfunction(L_, OpenLibraries);
  if (lua_pcall(L_, 0, 0, 0) != LUA_OK) {  // out of memory
    lua_close(L_);
    L_ = nullptr;
  }
}

LuaHandler::~LuaHandler() {
  if (L_ != nullptr) lua_close(L_);
}

void LuaHandler::ReleaseKeptMemory() {
  // A finalizer of the script's may fail; its blocks are let go all the same.
  lua_pushcfunction(L_, CollectGarbage);
  if (lua_pcall(L_, 0, 0, 0) != LUA_OK) lua_pop(L_, 1);
  memory_.Release();
}

bool LuaHandler::Load(const std::string& path, std::string& error) {
  if (L_ == nullptr) {
    error = "cannot create a Lua state";
    return false;
  }
  if (luaL_loadfile(L_, path.c_str()) != LUA_OK || lua_pcall(L_, 0, 0, 0) != LUA_OK) {
    error = ErrorText(L_);
    lua_settop(L_, 0);
    return false;
  }
  lua_pushcfunction(L_, HandleType);
  if (lua_pcall(L_, 0, 1, 0) != LUA_OK) {
    error = ErrorText(L_);
    lua_settop(L_, 0);
    return false;
  }
  const lua_Integer type = lua_tointeger(L_, -1);
  lua_settop(L_, 0);
  if (type != LUA_TFUNCTION) {
    error = path + " defines no function handle(req)";
    return false;
  }
  return true;
}

void LuaHandler::CollectBeforeLargeRequest(size_t size) {
  const size_t inUse = static_cast<size_t>(lua_gc(L_, LUA_GCCOUNT, 0)) * 1024;
  if (inUse < 2 * size || inUse > 4 * size) return;
  lua_pushcfunction(L_, CollectGarbage);
  if (lua_pcall(L_, 0, 0, 0) != LUA_OK) lua_pop(L_, 1);
}

bool LuaHandler::Call(const PeerRequest& request, PeerReply& reply, std::string& error) {
  reply = PeerReply();
  lua_settop(L_, 0);
  if (request.payloadLength >= LuaMemory::kLargeBlock) {
    CollectBeforeLargeRequest(request.payloadLength);
  }
  lua_pushcfunction(L_, RunHandler);
  lua_pushlightuserdata(L_, const_cast<PeerRequest*>(&request));
  if (lua_pcall(L_, 1, 6, 0) != LUA_OK) {
    error = ErrorText(L_);
    lua_settop(L_, 0);
    return false;
  }
  // Only checked values are left: copying them cannot raise a Lua error.
  if (lua_toboolean(L_, 1)) {
    reply.act = true;
    if (lua_type(L_, 2) == LUA_TSTRING) {
      size_t n = 0;
      const char* s = lua_tolstring(L_, 2, &n);
      const auto ref = static_cast<int>(lua_tointeger(L_, 6));
      reply.data = ref != 0 ? HeldString(L_, ref, s, n) : HeldString(std::string(s, n));
    }
    reply.delayMs = static_cast<int64_t>(lua_tointeger(L_, 3));
    reply.id = static_cast<int32_t>(static_cast<uint32_t>(lua_tointeger(L_, 4)));
    reply.disconnect = lua_toboolean(L_, 5) != 0;
    reply.act = reply.data.Held() || reply.disconnect;
  }
  lua_settop(L_, 0);
  return true;
}
