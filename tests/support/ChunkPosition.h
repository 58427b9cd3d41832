#pragma once
// The position Lua writes before an error raised on a line of a chunk loaded
// from a string (luaL_dostring, luaL_loadstring): the chunk's short source as
// Lua itself abbreviates it, the line, and ": ". Tests build an expected error
// text from it, so that the whole message is compared.

#include <lua.hpp>

#include <string>

inline std::string ChunkPosition(lua_State* L, const std::string& code, int line = 1) {
  if (luaL_loadstring(L, code.c_str()) != LUA_OK) {
    std::string message = lua_tostring(L, -1);
    lua_pop(L, 1);
    return "(chunk does not compile: " + message + ") ";
  }
  lua_Debug ar;
  lua_getinfo(L, ">S", &ar);  // pops the loaded chunk
  return std::string(ar.short_src) + ":" + std::to_string(line) + ": ";
}
