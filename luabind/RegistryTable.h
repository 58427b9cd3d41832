#pragma once
// RegistryTable: registration target that is a table held in the Lua registry
// by reference number (class metatables are published through it).

#include "luabind/Registration.h"

class RegistryTable {
 public:
  RegistryTable() noexcept = default;
  RegistryTable(lua_State* L, int ref) noexcept : L(L), ref(ref) {}

  // Publishes the chain into the referenced table; the caller guarantees that
  // ref names a table.
  void Register(Registration& chain);
  // Pushes the referenced value and returns true; false (nothing pushed) when
  // the target is empty.
  bool Push() const;

  lua_State* L = nullptr;
  int ref = -1;
};
