// The handler state's allocator against malloc's, the reference: one Lua
// workload that makes, grows, shrinks and drops blocks on both sides of the
// large-block size gives the same results under both; and large blocks are
// kept, given again and let go as they should be.
#include "programs/peer/src/LuaMemory.h"

#include <lua.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

// Strings, a string buffer and table parts that cross LuaMemory::kLargeBlock
// both ways; prints what it finds in them.
const char kWorkload[] = R"lua(
local out = {}
local seed = 7
local function rand(n) seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n end
for round = 1, 40 do
  local size = 200000 + rand(200000)
  local s = string.rep(string.char(65 + round % 26), size) .. tostring(round)
  local t = {}
  for i = 1, 20000 + rand(40000) do t[i] = i end
  for i = #t, 10, -1 do t[i] = nil end
  collectgarbage("step", 0)
  local parts = {}
  for i = 1, 30 do parts[i] = s:sub(i, i + rand(20000)) end
  local joined = table.concat(parts)
  out[#out + 1] = string.format("%d:%d:%d:%s", #s, #joined, #t, s:sub(-3))
  if round % 7 == 0 then collectgarbage() end
end
return table.concat(out, ",")
)lua";

std::string RunWorkload(lua_State* L) {
  if (luaL_dostring(L, kWorkload) != LUA_OK) return std::string("error: ") + lua_tostring(L, -1);
  std::string result = lua_tostring(L, -1);
  lua_pop(L, 1);
  return result;
}

TEST(LuaMemory, AWorkloadGivesWhatItGivesUnderMalloc) {
  lua_State* reference = luaL_newstate();
  luaL_openlibs(reference);
  const std::string expected = RunWorkload(reference);
  lua_close(reference);

  LuaMemory memory;
  lua_State* L = lua_newstate(LuaMemory::Allocate, &memory);
  ASSERT_NE(L, nullptr);
  luaL_openlibs(L);
  const std::string result = RunWorkload(L);
  lua_close(L);
  EXPECT_EQ(result, expected);
}

// Sets global `name` to a string of size bytes, made in one allocation.
void SetString(lua_State* L, const char* name, size_t size) {
  const std::string bytes(size, 'x');
  lua_pushlstring(L, bytes.data(), bytes.size());
  lua_setglobal(L, name);
}

TEST(LuaMemory, LargeBlocksAreKeptGivenAgainAndLetGo) {
  LuaMemory memory;
  lua_State* L = lua_newstate(LuaMemory::Allocate, &memory);
  ASSERT_NE(L, nullptr);
  SetString(L, "big", 1 << 20);
  SetString(L, "small", 1000);
  EXPECT_EQ(memory.Kept(), 0u);
  lua_pushnil(L);
  lua_setglobal(L, "big");
  lua_gc(L, LUA_GCCOLLECT, 0);
  const size_t kept = memory.Kept();
  EXPECT_EQ(kept, (size_t{1} << 20) + 64 * 1024) << "the string's block, in 64 KiB units";

  SetString(L, "again", (1 << 20) - 100);
  EXPECT_EQ(memory.Kept(), 0u) << "given again for a string that fits";
  lua_getglobal(L, "again");
  EXPECT_EQ(lua_rawlen(L, -1), (size_t{1} << 20) - 100);
  lua_pop(L, 1);
  lua_pushnil(L);
  lua_setglobal(L, "again");
  lua_gc(L, LUA_GCCOLLECT, 0);
  EXPECT_EQ(memory.Kept(), kept);
  SetString(L, "half", 300000);
  EXPECT_EQ(memory.Kept(), kept) << "a block over twice the size is not given";

  memory.Release();
  EXPECT_EQ(memory.Kept(), 0u);
  lua_close(L);
}

}  // namespace
