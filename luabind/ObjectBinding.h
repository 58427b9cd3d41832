#pragma once
// Object binding: native KivObjects shown to Lua as one full userdata per object
// and Lua state, whose block starts with the object's KivObject* (null once the
// userdata has dropped its reference on the object), whose metatable is the class
// metatable registered under the object's class name, and whose user value is
// the object's private field table (the environment, flagged `__kivuserenv`).
//
// An object's life: nothing outside a userdata points into it, since a script
// can take the finalizer away (the class metatable is reachable) and Lua then
// frees the block unseen. Native code finds an object's userdata only through
// the weak caches. A script's call of __gc marks the userdata released: every
// check rejects it, it is never pushed again, and IsAwaitingFinalization
// holds; its reference on the object goes when the collector finalizes it,
// which cannot happen while a call has it on its stack. A userdata the
// collector found unreachable (a finalizer may store it again) is rejected
// too. At the state's close, the references of userdata that Lua never
// finalized go as well.
//
// The object hears of each release of its userdata (KivObject's
// OnUserdataReleased) with its cause: finalized by the collector (the
// userdata was unreachable), a script's call of __gc, or the state's close
// (lua_close, or ReleaseUnfinalizedObjects).
//
// Safety from outside a Lua call: PushObject, CheckObject and the metamethods
// may raise Lua errors, so they run only inside a Lua call (a published
// function or a metamethod) with no owning C++ object alive in the frames an
// error would skip. Native code running from the message loop, a timer or a
// window callback uses PushObjectProtected.

#include <lua.hpp>

class KivObject;

// Pushes the object's userdata (creating it, with one reference on the object,
// when none is alive in this state) or nil for a null object, and returns true.
// Returns false with nothing pushed when the class name is null or names no
// table in the registry, and while the object's userdata awaits its finalizer
// (see IsAwaitingFinalization). May raise (out of memory, a failing finalizer run by
// the collector).
bool PushObject(lua_State* L, KivObject* object);

enum class PushOutcome {
  Pushed,     // one value pushed: the userdata, or nil for a null object
  NotPushed,  // PushObject returned false; nothing pushed
  Error,      // a Lua error was caught; the error value is pushed
};

// PushObject run in protected mode: never raises, and allocates nothing in
// C++. Safe outside a Lua call. Needs no free stack slots from the caller (it
// reserves its own; when none can be had the outcome is NotPushed).
PushOutcome PushObjectProtected(lua_State* L, KivObject* object);

// Whether the object's userdata in L's state waits for its finalizer: Lua has
// taken it out of the object cache, so the object can no longer be pushed
// there (PushObject returns false rather than make a second userdata). Native
// code delivering an outcome to such an object drops it silently. Never
// raises; safe outside a Lua call.
bool IsAwaitingFinalization(lua_State* L, KivObject* object) noexcept;

// Pushes the object's userdata in L's state when it stands for the object and
// the collector has not found it unreachable (it is not awaiting
// finalization), and returns true; false with nothing pushed otherwise. It
// allocates nothing, so no collection step comes between the look-up and the
// push: while it stays on the stack the collector cannot take it. Never
// raises; safe outside a Lua call.
bool PushLiveUserdata(lua_State* L, KivObject* object) noexcept;

// The object of the framework userdata at `index` when a script has released
// it (its __gc called) and its reference has not gone yet; null for any other
// value. For native code that must end its own work on a released object.
// Allocates nothing and never raises.
KivObject* ReleasedObjectAt(lua_State* L, int index) noexcept;

// Releases every object whose userdata in L's state is still cached and not
// finalized, and empties those userdata (their blocks become null). For the
// end of a state's life: Lua never finalizes a userdata created while the
// state closes. Never raises.
void ReleaseUnfinalizedObjects(lua_State* L) noexcept;

// CheckObject's test without its error: the block, or null for any other
// value. Never raises, and allocates nothing when className names a
// registered class.
void* TestObject(lua_State* L, int index, const char* className);

// Checks that the value at the absolute stack index is a live framework object
// of class className, or of a class that recorded className as a base with
// AddBaseClass, and returns its block (whose first word is the KivObject*).
// Otherwise raises the argument error "<className> expected, got <type>".
void* CheckObject(lua_State* L, int index, const char* className);

// Installs the standard class contents once (`__kivobject`, `__index` unless
// the class has its own, `__newindex`, `__gc`, `GetType`) into the metatable on
// top of the stack and records it as a framework metatable. Stack left as found.
void PrepareClassMetatable(lua_State* L);

// Inside a metamethod whose argument 1 is a framework userdata: pushes its user
// value and returns whether it is the flagged environment.
bool FindObjectEnv(lua_State* L);

// Same setting: makes sure argument 1 has its flagged environment and leaves it
// on top (when it had to be created, the previous user value stays below it).
void EnsureObjectEnv(lua_State* L);

// Class metamethods and the GetType method. Each checks that argument 1 is a
// framework userdata: "userdata expected, got <type>" for any other value,
// "expect 'kivobject'" for a foreign userdata (GetType also for a released one).
int ObjectIndex(lua_State* L);     // object's own field, then the class's, then nil
int ObjectNewIndex(lua_State* L);  // stores into the object's environment
int ObjectGc(lua_State* L);        // marks the userdata released (a script's call) or drops
                                   // its reference (the collector's), and tells the object why
int ObjectGetType(lua_State* L);   // the object's class name
