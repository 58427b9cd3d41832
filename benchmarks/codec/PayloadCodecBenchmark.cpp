// The payload codec against Debian's lua-cjson and lua-dkjson, in one process
// and one Lua loop: Lua value -> JSON text (what Request sends) and JSON text ->
// Lua value (what GetData gives), on a small and a medium table and the texts
// the module writes for them, and a long string. The module's path is timed
// twice: as Request and GetData run it, and through Value and json-c alone (the
// path before the direct one), so that each run shows what the direct path buys.
//
//   payload_codec_benchmark [--short]   (--short: brief rounds, for CI)
//   payload_codec_benchmark --profile PAYLOAD OP SECONDS
//     runs only the module's codec on one payload ("small", "records",
//     "medium", "string") and operation ("encode", "decode"), for a profiler,
//     and prints its rate

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <lua.hpp>

#include "codec/LuaJson.h"

namespace {

int Encode(lua_State* L, bool direct) {
  LuaConversionError error;
  bool written = false;
  {
    std::string text;
    written = direct ? LuaJson::TryWrite(L, 1, text, error) : LuaJson::TryWriteThroughValue(L, 1, text, error);
    if (written) lua_pushlstring(L, text.data(), text.size());
  }
  if (!written) error.Raise(L);
  return 1;
}

int Decode(lua_State* L, bool direct) {
  size_t length = 0;
  const char* text = luaL_checklstring(L, 1, &length);
  const bool pushed = direct ? LuaJson::TryPush(L, text, length) : LuaJson::TryPushThroughValue(L, text, length);
  return pushed ? 1 : lua_error(L);
}

int EncodeDirect(lua_State* L) { return Encode(L, true); }
int EncodeThroughValue(lua_State* L) { return Encode(L, false); }
int DecodeDirect(lua_State* L) { return Decode(L, true); }
int DecodeThroughValue(lua_State* L) { return Decode(L, false); }

int Now(lua_State* L) {
  using namespace std::chrono;
  lua_pushnumber(L, duration<double>(steady_clock::now().time_since_epoch()).count());
  return 1;
}

// Times every codec in turn, a few rounds each, and prints the best rate.
const char kScript[] = R"LUA(
local short, profile, op, seconds = ...
local cjson = require "cjson"
local dkjson = require "dkjson"

-- small and records as in the request benchmark's value-share part
local small = { cmd = "status", id = 4711, load = 0.5, verbose = true, name = "probe", tags = { "a", "b" } }
local records = {}
for i = 1, 100 do
  records[i] = { id = i, name = "item-" .. i, price = i * 1.25, active = i % 2 == 0 }
end
local nested = {}
for i = 1, 75 do
  nested[i] = { id = i, name = "item-" .. i, price = i * 1.25, active = i % 2 == 0,
                tags = { "red", "green" }, owner = { first = "Ann", last = "Lee" } }
end
local medium = { kind = "inventory", version = 3, records = nested }
-- 1 MiB of text with a quote and a newline every 4 KiB
local long = string.rep(string.rep("x", 4094) .. "\"\n", 256)
local payloads = { { "small", small }, { "records", records }, { "medium", medium }, { "string", long } }

if profile then
  for _, payload in ipairs(payloads) do
    if payload[1] == profile then
      local f = op == "encode" and tamo.encode or tamo.decode
      local input = op == "encode" and payload[2] or tamo.encode(payload[2])
      local start, count = tamo.now(), 0
      repeat
        for _ = 1, 10 do f(input) end
        count = count + 10
      until tamo.now() - start >= seconds
      print(string.format("%s %s: %.0f per second", profile, op, count / (tamo.now() - start)))
      return
    end
  end
  error("no payload " .. tostring(profile))
end

local codecs = {
  { name = "TamoIPC", encode = tamo.encode, decode = tamo.decode },
  { name = "TamoIPC through Value", encode = tamo.encode_through_value, decode = tamo.decode_through_value },
  { name = "lua-cjson", encode = cjson.encode, decode = cjson.decode },
  { name = "dkjson", encode = dkjson.encode, decode = dkjson.decode },
}

local function rate(f, input)
  local seconds = short and 0.02 or 0.25
  local n, best = 16, 0
  for round = 1, (short and 1 or 5) do
    local start, count = tamo.now(), 0
    repeat
      for _ = 1, n do f(input) end
      count = count + n
    until tamo.now() - start >= seconds
    local r = count / (tamo.now() - start)
    if r > best then best = r end
    n = math.max(16, math.floor(r / 50))
  end
  return best
end

local function fmt(r)
  if r >= 1e6 then return string.format("%.2fM", r / 1e6) end
  if r >= 1e4 then return string.format("%.0fk", r / 1e3) end
  return string.format("%.0f", r)
end

print("payload codec, operations per second (best of " .. (short and 1 or 5) .. " rounds" ..
      (short and ", short mode" or "") .. ")")
print()
print("| payload | operation | TamoIPC | TamoIPC through Value | lua-cjson | dkjson | x lua-cjson (goal >= 0.67) | x dkjson (goal >= 6) |")
print("|---|---|---|---|---|---|---|---|")
local met = true
for _, payload in ipairs(payloads) do
  local label, value = payload[1], payload[2]
  local text = tamo.encode(value)
  assert(tamo.encode_through_value(value) == text, "the direct path wrote other bytes")
  for _, op in ipairs({ "encode", "decode" }) do
    local input = op == "encode" and value or text
    local rates = {}
    for i, codec in ipairs(codecs) do rates[i] = rate(codec[op], input) end
    local toCjson, toDk = rates[1] / rates[3], rates[1] / rates[4]
    local ok = toCjson >= 0.67 and toDk >= 6
    met = met and ok
    print(string.format("| %s (%d B) | %s | %s | %s | %s | %s | %.2f%s | %.1f%s |", label, #text, op,
      fmt(rates[1]), fmt(rates[2]), fmt(rates[3]), fmt(rates[4]),
      toCjson, toCjson >= 0.67 and "" or " (missed)", toDk, toDk >= 6 and "" or " (missed)"))
  end
end
print()
print(met and "all goals met" or "some goals missed")
)LUA";

}  // namespace

int main(int argc, char** argv) {
  const bool shortMode = argc > 1 && std::strcmp(argv[1], "--short") == 0;
  const bool profile = argc == 5 && std::strcmp(argv[1], "--profile") == 0;
  lua_State* L = luaL_newstate();
  if (L == nullptr) return 1;
  luaL_openlibs(L);
  const luaL_Reg functions[] = {
      {"encode", EncodeDirect},
      {"encode_through_value", EncodeThroughValue},
      {"decode", DecodeDirect},
      {"decode_through_value", DecodeThroughValue},
      {"now", Now},
      {nullptr, nullptr},
  };
  luaL_newlib(L, functions);
  lua_setglobal(L, "tamo");
  int status = luaL_loadbuffer(L, kScript, sizeof kScript - 1, "=payload_codec_benchmark");
  if (status == LUA_OK) {
    lua_pushboolean(L, shortMode ? 1 : 0);
    if (profile) {
      lua_pushstring(L, argv[2]);
      lua_pushstring(L, argv[3]);
      lua_pushnumber(L, std::atof(argv[4]));
    }
    status = lua_pcall(L, profile ? 4 : 1, 0, 0);
  }
  if (status != LUA_OK) std::fprintf(stderr, "payload_codec_benchmark: %s\n", lua_tostring(L, -1));
  lua_close(L);
  return status == LUA_OK ? 0 : 1;
}
