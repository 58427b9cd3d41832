#pragma once
// Class identity that scripts cannot forge.
//
// Class metatables are reachable from scripts (getmetatable), so their fields,
// `__base` and `__kivobject` included, are script-writable. The framework keeps
// its own record of every class metatable it created or prepared: a registry
// table, stored under a light-userdata key that scripts cannot name, mapping
// each such metatable to its trusted base set (class name -> true). Object
// checks consult these records; `__base` stays visible as a copy for scripts.
// (The debug library reaches around every such guard; a host that hands it to
// untrusted scripts has given them the process.)

#include <lua.hpp>

// Records the metatable at `index` as a framework class metatable (no change
// when already recorded). May raise on out-of-memory.
void RecordClassMetatable(lua_State* L, int index);

// Records `name` in the trusted base set of the metatable at `index`, recording
// the metatable first when needed. May raise on out-of-memory.
void RecordTrustedBase(lua_State* L, int index, const char* name);

// Pushes the trusted base set of the metatable at `index` and returns true, or
// pushes nothing and returns false when the metatable is not a framework one.
// Allocates nothing and never raises.
bool PushTrustedBaseSet(lua_State* L, int index);

// Whether the value at `index` is a full userdata whose metatable the framework
// created or prepared. Allocates nothing and never raises.
bool IsFrameworkUserdata(lua_State* L, int index);
