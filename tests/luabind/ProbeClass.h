#pragma once
// The Probe class as a test module would publish it: class "Probe" with one
// method, and globals to make and check objects from scripts.

#include <lua.hpp>

#include "LuaFixture.h"

#include <string>
#include <vector>

class KivObject;

// Registers class "Probe" and the globals
// NewProbe() (a new object held by its userdata only) and CheckProbe(x) (true
// when x passes CheckObject for "Probe", else the argument error). Methods:
// Hello() -> "hello"; Call(f) calls f() and Collect() runs a full collection,
// and both then return the class name read through the object pointer they
// took first and Probe::destroyed as it was after f or the collection.
void PublishProbeClass(lua_State* L);

// Registers the global inspect(), which records what native code delivering an
// outcome to `object` finds: "awaiting" or "not awaiting" (IsAwaitingFinalization),
// then "pushed" or "not pushed" (PushObjectProtected). Clears what was seen.
void WatchDeliveries(lua_State* L, KivObject* object);
// What inspect() recorded since the last WatchDeliveries.
const std::vector<std::string>& DeliveriesSeen();

// Registers class `name` without methods.
void PublishEmptyClass(lua_State* L, const char* name);

// A state with the Probe class published and one Probe object in the global
// `o`, held by the fixture as well.
class ProbeObjectFixture : public LuaFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  Probe* probe = nullptr;
};
