#pragma once
// GlobalTable: registration target that is a named global table, or the global
// namespace itself when the name is null.

#include "luabind/Registration.h"

class GlobalTable {
 public:
  // Creates global `name` as an empty table when it is nil; any other value is
  // left as it is. With a null name nothing is created. Stack left as found.
  GlobalTable(lua_State* L, const char* name);

  // Publishes the chain into the table (or as globals, for a null name).
  void Register(Registration& chain);

  lua_State* L;
  const char* name;
};
