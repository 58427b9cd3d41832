#pragma once
// A fresh Lua state with the standard libraries for each test.

#include <gtest/gtest.h>

#include <lua.hpp>

class LuaStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    L = luaL_newstate();
    ASSERT_NE(L, nullptr);
    luaL_openlibs(L);
  }
  void TearDown() override { lua_close(L); }

  lua_State* L = nullptr;
};
