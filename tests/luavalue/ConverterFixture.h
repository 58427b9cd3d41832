#pragma once
// A real Lua state with the standard libraries, and helpers to evaluate a Lua
// expression onto the stack.

#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>

#include "tests/support/LuaStateTest.h"

class ConverterFixture : public LuaStateTest {
 protected:
  // Pushes the value of a Lua expression (or of a chunk's first result).
  void PushExpression(const std::string& expression) {
    const std::string code =
        expression.rfind("local", 0) == 0 || expression.rfind("do", 0) == 0 ? expression : "return " + expression;
    ASSERT_EQ(luaL_loadstring(L, code.c_str()), LUA_OK) << lua_tostring(L, -1);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK) << lua_tostring(L, -1);
  }
  // Runs a chunk; returns "" on success, else the error message.
  std::string Run(const std::string& code) {
    if (luaL_dostring(L, code.c_str()) == LUA_OK) {
      lua_settop(L, 0);
      return "";
    }
    std::string message = lua_tostring(L, -1);
    lua_settop(L, 0);
    return message;
  }
};
