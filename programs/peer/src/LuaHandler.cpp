#include "programs/peer/src/LuaHandler.h"

#include "codec/LuaJson.h"
#include "ipc/EscapedName.h"
#include "luabind/LuaVersion.h"
#include "programs/peer/src/EndProcess.h"
#include "value/LuaValueConverter.h"

#include <lua.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>  // EXIT_SUCCESS, EXIT_FAILURE
#include <cstring>

namespace {

// The number at `index` as tostring spells it, without converting it in place
// (which allocates).
std::string NumberText(lua_State* L, int index) {
  char text[64];
  if (lua_isinteger(L, index)) {
    std::snprintf(text, sizeof(text), LUA_INTEGER_FMT, lua_tointeger(L, index));
  } else {
    std::snprintf(text, sizeof(text), LUA_NUMBER_FMT, lua_tonumber(L, index));
    if (std::strpbrk(text, ".eEin") == nullptr) std::strcat(text, ".0");  // as tostring does
  }
  return text;
}

// Text of the error object on top of the stack, without raising another error.
std::string ErrorText(lua_State* L) {
  if (lua_type(L, -1) == LUA_TSTRING) {
    size_t n = 0;
    const char* s = lua_tolstring(L, -1, &n);
    return std::string(s, n);
  }
  if (lua_type(L, -1) == LUA_TNUMBER) return NumberText(L, -1);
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

// Whether the string key at a sorts before the one at b, byte by byte.
bool BytesBefore(lua_State* L, int a, int b) {
  size_t na = 0;
  size_t nb = 0;
  const char* sa = lua_tolstring(L, a, &na);  // strings: nothing is converted
  const char* sb = lua_tolstring(L, b, &nb);
  const int order = std::memcmp(sa, sb, std::min(na, nb));
  return order < 0 || (order == 0 && na < nb);
}

// Pushes the key that an error names for the table at `table`: its smallest
// string key in byte order, else its smallest number key, else a key of the
// type whose name sorts first; nil for an empty table.
void PushNamingKey(lua_State* L, int table) {
  lua_pushnil(L);
  const int best = lua_gettop(L);
  int bestRank = 3;  // 0: a string, 1: a number, 2: another type, 3: none yet
  lua_pushnil(L);
  while (lua_next(L, table) != 0) {
    lua_pop(L, 1);  // the value; the key stays for lua_next
    const int type = lua_type(L, -1);
    const int rank = type == LUA_TSTRING ? 0 : type == LUA_TNUMBER ? 1 : 2;
    bool before = rank < bestRank;
    if (rank == bestRank && rank == 0) before = BytesBefore(L, -1, best);
    if (rank == bestRank && rank == 1) before = lua_compare(L, -1, best, LUA_OPLT) != 0;
    if (rank == bestRank && rank == 2) {
      before = std::strcmp(luaL_typename(L, -1), luaL_typename(L, best)) < 0;
    }
    if (before) {
      lua_pushvalue(L, -1);
      lua_replace(L, best);
      bestRank = rank;
    }
  }
}

// The metatable of a req that has a JSON text: its value is read on first use,
// so that a handler that does not look at it (one that answers req.json, say)
// does not pay for reading a large text.
constexpr const char* kRequestClass = "kiv-peer request";

// __index of req: req.value is req.json read as GetData reads an answer's
// text, kept in req once read.
int ReadRequestValue(lua_State* L) {
  size_t n = 0;
  const char* key = lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &n) : nullptr;
  if (key == nullptr || n != 5 || std::memcmp(key, "value", 5) != 0) return 0;
  lua_pushliteral(L, "json");
  if (lua_rawget(L, 1) != LUA_TSTRING) return 0;
  const char* json = lua_tolstring(L, -1, &n);
  if (!LuaJson::TryPush(L, json, n)) return lua_error(L);
  lua_pushliteral(L, "value");
  lua_pushvalue(L, -2);
  lua_rawset(L, 1);
  return 1;
}

// What RunHandler's first result says of the others.
enum Outcome : lua_Integer {
  kNothing = 0,     // a nil result: nothing else
  kData = 1,        // data (a string or nil), delay, id, disconnect, hold
  kValue = 2,       // the same, with the value to encode in place of data
  kUnknownKey = 3,  // a key that names the table, which has none of the known ones
};

// Runs in protected mode: builds req, calls handle(req) and leaves its result,
// checked and spelled out, as six values: the outcome, the data (or the
// value, or the naming key), delay, id, disconnect and a reference that holds
// a large data string (or 0).
int RunHandler(lua_State* L) {
  const auto* request = static_cast<const PeerRequest*>(lua_touserdata(L, 1));
  lua_settop(L, 0);
  if (lua_getglobal(L, "handle") != LUA_TFUNCTION) {
    return luaL_error(L, "global 'handle' is not a function (a %s value)", luaL_typename(L, -1));
  }

  lua_createtable(L, 0, 6);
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
    if (jsonLength > 0) {
      SetField(L, "json", json, jsonLength);
      if (luaL_newmetatable(L, kRequestClass) != 0) {
        lua_pushcfunction(L, ReadRequestValue);
        lua_setfield(L, -2, "__index");
      }
      lua_setmetatable(L, -2);
    }
  }
  SetField(L, "payload", payload, size);
  lua_pushinteger(L, request->id);
  lua_setfield(L, -2, "id");
  lua_call(L, 1, 1);

  // Stack: 1 = result.
  const int type = lua_type(L, 1);
  if (type == LUA_TNIL) {
    lua_pushinteger(L, kNothing);
    return 1;
  }
  if (type == LUA_TSTRING) {
    lua_pushinteger(L, kData);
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

  lua_pushinteger(L, kData);  // 2: the outcome

  const int dataType = lua_getfield(L, 1, "data");  // 3: data
  if (dataType != LUA_TNIL && dataType != LUA_TSTRING) {
    return luaL_error(L, "field 'data' must be a string or nil, got %s", luaL_typename(L, 3));
  }
  if (lua_getfield(L, 1, "value") != LUA_TNIL) {
    if (dataType != LUA_TNIL) {
      return luaL_error(L, "the result has both data and value; give one of them");
    }
    lua_replace(L, 3);
    lua_pushinteger(L, kValue);
    lua_replace(L, 2);
  } else {
    lua_pop(L, 1);
  }

  const int delayType = lua_getfield(L, 1, "delay");  // 4: delay
  lua_Integer delay = 0;
  if (delayType != LUA_TNIL) {
    const lua_Number ms = lua_tonumber(L, -1);
    if (delayType != LUA_TNUMBER || !(ms >= 0) || ms > 2147483647.0) {
      return luaL_error(L, "field 'delay' must be a number of milliseconds from 0 to 2147483647");
    }
    delay = static_cast<lua_Integer>(std::floor(ms));
  }
  lua_pop(L, 1);
  lua_pushinteger(L, delay);

  const int idType = lua_getfield(L, 1, "id");  // 5: id
  lua_Integer id = request->id;
  if (idType != LUA_TNIL) {
    int isInteger = 0;
    id = lua_tointegerx(L, -1, &isInteger);
    if (idType != LUA_TNUMBER || !isInteger || id < -2147483648LL || id > 4294967295LL) {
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

  // A table with keys but none of those is a mistake (a misspelt key, a
  // value where its table was meant); an empty one is { value = nil }.
  if (lua_type(L, 3) == LUA_TNIL && delayType == LUA_TNIL && idType == LUA_TNIL &&
      disconnectType == LUA_TNIL) {
    PushNamingKey(L, 1);
    if (!lua_isnil(L, -1)) {
      lua_replace(L, 3);
      lua_pushinteger(L, kUnknownKey);
      lua_replace(L, 2);
    }
    lua_settop(L, 6);
  }
  if (lua_tointeger(L, 2) == kData) {
    PushHold(L, 3);
  } else {
    lua_pushinteger(L, 0);
  }
  return 6;
}

// Pushes the reason of the conversion error that is its light userdata.
int PushConversionReason(lua_State* L) {
  static_cast<const LuaConversionError*>(lua_touserdata(L, 1))->PushReason(L);
  return 1;
}

// The key at `index` as the unknown-key error shows it.
std::string KeyText(lua_State* L, int index) {
  if (lua_type(L, index) == LUA_TSTRING) {
    size_t n = 0;
    const char* s = lua_tolstring(L, index, &n);
    return QuotedName(s, static_cast<int>(std::min<size_t>(n, INT_MAX)));
  }
  if (lua_type(L, index) == LUA_TNUMBER) return "[" + NumberText(L, index) + "]";
  return std::string("a ") + luaL_typename(L, index) + " key";
}

// os.exit for a handler that runs beside other threads (tamoipc-host --peer):
// exit() would run static destructors and atexit handlers on this thread while
// the others still use what they free. This ends the process at once, with
// the status Lua's os.exit gives.
int OsExitAtOnce(lua_State* L) {
  int status = EXIT_SUCCESS;
  if (lua_isboolean(L, 1)) {
    status = lua_toboolean(L, 1) ? EXIT_SUCCESS : EXIT_FAILURE;
  } else {
    status = static_cast<int>(luaL_optinteger(L, 1, EXIT_SUCCESS));
  }
  if (lua_toboolean(L, 2)) lua_close(L);
  EndProcessAtOnce(status);
}

int InstallExitAtOnce(lua_State* L) {
  if (lua_getglobal(L, "os") != LUA_TTABLE) return 0;
  lua_pushcfunction(L, OsExitAtOnce);
  lua_setfield(L, -2, "exit");
  return 0;
}

}  // namespace

LuaHandler::LuaHandler() : L_(lua_newstate(LuaMemory::Allocate, &memory_)) {
  if (L_ == nullptr) return;
  lua_atpanic(L_, Panic);
  ShowWarnings(L_);  // a finalizer's error, in 5.4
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

bool LuaHandler::UseExitAtOnce() {
  if (L_ == nullptr) return false;
  lua_pushcfunction(L_, InstallExitAtOnce);
  if (lua_pcall(L_, 0, 0, 0) != LUA_OK) {  // out of memory
    lua_pop(L_, 1);
    return false;
  }
  return true;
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
  // Only checked values are left: copying them cannot raise a Lua error, and
  // the value is encoded by a writer that does not raise either.
  const lua_Integer outcome = lua_tointeger(L_, 1);
  if (outcome == kUnknownKey) {
    error = "the result has no data, value, delay, id or disconnect (it has " + KeyText(L_, 2) + ")";
    lua_settop(L_, 0);
    return false;
  }
  if (outcome == kValue) {
    std::string text;
    LuaConversionError conversion;
    if (!LuaJson::TryWrite(L_, 2, text, conversion)) {
      lua_settop(L_, 0);
      lua_pushcfunction(L_, PushConversionReason);
      lua_pushlightuserdata(L_, &conversion);
      const bool pushed = lua_pcall(L_, 1, 1, 0) == LUA_OK;
      error = pushed ? "field 'value' cannot be sent: " + ErrorText(L_) : ErrorText(L_);
      lua_settop(L_, 0);
      return false;
    }
    reply.data = HeldString(std::move(text));
  }
  if (outcome != kNothing) {
    if (lua_type(L_, 2) == LUA_TSTRING && outcome == kData) {
      size_t n = 0;
      const char* s = lua_tolstring(L_, 2, &n);
      const auto ref = static_cast<int>(lua_tointeger(L_, 6));
      reply.data = ref != 0 ? HeldString(L_, ref, s, n) : HeldString(std::string(s, n));
    }
    reply.delayMs = static_cast<int64_t>(lua_tointeger(L_, 3));
    reply.id = static_cast<int32_t>(static_cast<uint32_t>(lua_tointeger(L_, 4)));
    reply.disconnect = lua_toboolean(L_, 5) != 0;
    // Without data or a value it answers what a value of nil sends (nothing
    // after the name: an empty answer), unless it disconnects.
    if (!reply.data.Held() && !reply.disconnect) reply.data = HeldString(std::string());
    reply.act = true;
  }
  lua_settop(L_, 0);
  return true;
}
