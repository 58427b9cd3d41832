#pragma once
// Class registration: the class metatable in the registry under the class name,
// its `__base` set, and the class's methods published into it. Runs inside a
// Lua call (module load); may raise on out-of-memory.

#include "luabind/Registration.h"

// Creates the metatable registered under className, records the class's own
// name in its base set and publishes the method chain into it. A name already
// registered (by anyone) is left unchanged: a class is registered at most once
// per Lua state.
void RegisterClass(lua_State* L, const char* className, Registration& methods);

// Records className in the base set of the metatable held by registry
// reference metatableRef: objects of that class then pass CheckObject for
// className. Writes both the visible `__base` table (replacing a non-table
// `__base`) and the framework's own trusted set. Stack left as found.
void AddBaseClass(lua_State* L, int metatableRef, const char* className);
