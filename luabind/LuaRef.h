#pragma once
// LuaRef: a reference-counted handle on one Lua registry reference. Copies
// share one LuaRefData record; the registry slot is released once, when the
// last copy goes. Not thread-safe: handles stay on the thread that owns the
// Lua state. Releasing never raises (it runs protected), so handles may be
// destroyed outside a Lua call.

#include <lua.hpp>

// Pops the value on top of L's stack into a new registry reference without
// raising: LUA_REFNIL for nil, LUA_NOREF when the registry could not grow (out
// of memory; the value is popped all the same). Needs one stack slot more
// than the value's; without it, it gives LUA_NOREF.
int RefProtected(lua_State* L) noexcept;
// Releases a registry reference without raising (a failure goes to the
// debugger output); negative references are ignored.
void UnrefProtected(lua_State* L, int ref) noexcept;

struct LuaRefData {
  // Releases the registry reference if there is one (state set, ref not -1).
  void Unref() noexcept;
  // With a non-null state: releases the previous reference (in the state it
  // belongs to) and stores state and reference. A null state changes nothing.
  void Reset(lua_State* state, int reference) noexcept;
  // Pushes the referenced value and returns true; false (nothing pushed) when
  // the record holds no reference.
  bool Push() const noexcept;

  lua_State* L = nullptr;
  int ref = -1;  // LUA_NOREF/LUA_REFNIL both read as "none" here
  int count = 1;
};

class LuaRef {
 public:
  // A new, empty record {null, -1, 1}. Throws std::bad_alloc when out of memory.
  LuaRef();
  LuaRef(const LuaRef& other) noexcept;
  LuaRef& operator=(const LuaRef& other) noexcept;
  ~LuaRef();

  LuaRefData* Data() const noexcept { return data; }
  bool Push() const noexcept { return data->Push(); }
  bool IsEmpty() const noexcept { return data->L == nullptr || data->ref == -1; }

 private:
  void Drop() noexcept;

  LuaRefData* data;  // never null
};
