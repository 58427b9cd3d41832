#pragma once
// Shared fixture of the binding tests: a real Lua state with the standard
// libraries, the debugger output captured, and a KivObject subclass that
// counts its destructions.

#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>
#include <vector>

#include "debug_output_sink.h"
#include "luabind/KivObject.h"
#include "tests/support/WarningLog.h"

// A bound test class; the destructor count tells how often objects died, and
// `releases` how their userdata were released.
class Probe : public KivObject {
 public:
  explicit Probe(const char* className = "Probe") : KivObject(className) {}
  ~Probe() override { ++destroyed; }
  void OnUserdataReleased(UserdataRelease how) noexcept override { releases.push_back(how); }
  static int destroyed;
  static std::vector<UserdataRelease> releases;
};

class LuaFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Probe::destroyed = 0;
    Probe::releases.clear();
    L = luaL_newstate();
    ASSERT_NE(L, nullptr);
    luaL_openlibs(L);
    warnings.Attach(L);
    SetDebugOutputSink(&LuaFixture::Capture, this);
  }
  void TearDown() override {
    SetDebugOutputSink(nullptr, nullptr);
    if (L != nullptr) lua_close(L);
  }

  // Runs a chunk; returns "" on success, else the error message.
  std::string Run(const char* code) {
    if (luaL_dostring(L, code) == LUA_OK) return "";
    std::string message = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(no text)";
    lua_pop(L, 1);
    return message;
  }
  // Runs a chunk that must succeed and leave exactly one result; returns it as text.
  std::string Eval(const char* code) {
    const int top = lua_gettop(L);
    if (luaL_loadstring(L, code) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
      std::string message = lua_tostring(L, -1);
      lua_settop(L, top);
      ADD_FAILURE() << code << ": " << message;
      return message;
    }
    std::string text = luaL_tolstring(L, -1, nullptr);
    lua_settop(L, top);
    return text;
  }
  void FullGc() { lua_gc(L, LUA_GCCOLLECT, 0); }

  static void Capture(const char* text, void* context) {
    static_cast<LuaFixture*>(context)->reports.emplace_back(text);
  }

  lua_State* L = nullptr;
  std::vector<std::string> reports;
  WarningLog warnings;
};
