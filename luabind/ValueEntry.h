#pragma once
// ValueEntry: a Lua value held by a registry reference, published under a name.
// It is its own holder and its own entry at once: append it to a chain like any
// other Registration. It must outlive the Register calls and be destroyed while
// its Lua state is open.

#include "luabind/Registration.h"

class ValueEntry : public Registration, public RegEntry {
 public:
  // Takes the value at the top of L's stack into a registry reference (pops
  // it). Never raises; throws std::bad_alloc when the registry cannot grow.
  // The destructor releases the reference without raising.
  ValueEntry(lua_State* L, const char* name);
  ~ValueEntry() override;
  ValueEntry(ValueEntry&&) = delete;

  // Both slots, the holder's and the entry's, publish the same way.
  void Register(lua_State* L, bool asGlobal) override;

  lua_State* L;
  const char* name;
  int ref;
};
