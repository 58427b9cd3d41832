#include "luabind/ObjectBinding.h"

#include "luabind/ClassIdentity.h"
#include "luabind/KivObject.h"

#include <cstring>

namespace {

// A framework userdata's block. Its first word is the object it stands for
// (null once released), so CheckObject's callers read it as a KivObject*.
// While method calls on the userdata are in progress (pins > 0), a script's
// __gc moves the object to `deferred`: the userdata is released from then on,
// and the object's reference goes when the last pin does.
struct ObjectBlock {
  KivObject* object;
  KivObject* deferred;
  // The thread that took every pin counted in `pins`; null when pins came
  // from more than one thread.
  lua_State* pinThread;
  uint32_t pins;
};

ObjectBlock* BlockAt(lua_State* L, int index) { return static_cast<ObjectBlock*>(lua_touserdata(L, index)); }

// Argument 1 of a metamethod must be a framework userdata: the metamethods are
// plain fields of a script-reachable metatable and can be called with anything.
void CheckFrameworkArgument(lua_State* L) {
  if (!lua_isuserdata(L, 1)) {
    luaL_argerror(L, 1, lua_pushfstring(L, "%s expected, got %s", "userdata", luaL_typename(L, 1)));
  }
  if (!IsFrameworkUserdata(L, 1)) luaL_argerror(L, 1, "expect 'kivobject'");
}

// A cached userdata is used only while it is what PushObject made for this
// object: a framework userdata of metatable m that still holds the object. The
// cache is reachable from scripts (`__kivuserdata`), and a released userdata
// (its __gc called by a script) must not stand for the object again.
bool IsLiveUserdataOf(lua_State* L, int index, int m, KivObject* object) {
  if (lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index)) return false;
  const bool sameClass = lua_rawequal(L, -1, m) != 0;
  lua_pop(L, 1);
  return sameClass && BlockAt(L, index)->object == object;
}

// The userdata alive in a state, one per object: a registry table under a key
// scripts cannot name, mapping the object (light userdata) to its userdata's
// block (light userdata). An entry goes when the userdata's __gc releases the
// object. Lua clears a userdata from the weak cache before its finalizer runs
// (and never finalizes one created while the state closes), so this table,
// not the cache, tells whether an object still has a userdata here.
const char kLiveUserdataKey = 0;

// Pushes the table of live userdata; nil when there is none. Never raises.
int PushLiveTable(lua_State* L) { return lua_rawgetp(L, LUA_REGISTRYINDEX, &kLiveUserdataKey); }

// Pushes the class's weak userdata cache (created on first use) and returns
// its position. `m` is the class metatable's position. May raise.
int PushUserdataCache(lua_State* L, int m) {
  lua_pushstring(L, "__kivuserdata");
  if (lua_gettable(L, m) == LUA_TNIL) {
    lua_pop(L, 1);
    lua_createtable(L, 0, 1);
    lua_pushvalue(L, -1);
    lua_setmetatable(L, -2);  // its own metatable
    lua_pushlstring(L, "__mode", 6);
    lua_pushstring(L, "v");
    lua_settable(L, -3);
    lua_pushstring(L, "__kivuserdata");
    lua_pushvalue(L, -2);
    lua_settable(L, m);
  }
  return lua_gettop(L);
}

// The framework's own weak cache of userdata, keyed by object, which scripts
// cannot reach (unlike the class's `__kivuserdata`). Pushes it, creating it
// on first use. May raise.
const char kPrivateCacheKey = 0;

void PushPrivateCache(lua_State* L) {
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kPrivateCacheKey) == LUA_TTABLE) return;
  lua_pop(L, 1);
  lua_createtable(L, 0, 0);
  lua_createtable(L, 0, 1);
  lua_pushliteral(L, "v");
  lua_setfield(L, -2, "__mode");
  lua_setmetatable(L, -2);
  lua_pushvalue(L, -1);
  lua_rawsetp(L, LUA_REGISTRYINDEX, &kPrivateCacheKey);
}

// Whether the live table records a userdata of `object`. Never raises.
bool HasLiveUserdata(lua_State* L, KivObject* object) {
  bool live = false;
  if (PushLiveTable(L) == LUA_TTABLE) {
    live = lua_rawgetp(L, -1, object) != LUA_TNIL;
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return live;
}

// Records the new userdata's block for `object`. May raise.
void RecordLiveUserdata(lua_State* L, KivObject* object, ObjectBlock* block) {
  if (PushLiveTable(L) != LUA_TTABLE) {
    lua_pop(L, 1);
    lua_createtable(L, 0, 0);
    lua_pushvalue(L, -1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kLiveUserdataKey);
  }
  lua_pushlightuserdata(L, block);
  lua_rawsetp(L, -2, object);
  lua_pop(L, 1);
}

// Removes the live table's entry for `object` when it names `block`. Setting an
// existing key to nil allocates nothing, so this never raises (it runs in __gc).
void ForgetLiveUserdata(lua_State* L, KivObject* object, ObjectBlock* block) {
  if (!lua_checkstack(L, 3)) return;
  if (PushLiveTable(L) == LUA_TTABLE) {
    if (lua_rawgetp(L, -1, object) == LUA_TLIGHTUSERDATA && lua_touserdata(L, -1) == block) {
      lua_pushnil(L);
      lua_rawsetp(L, -3, object);
    }
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
}

// Whether the private cache maps `object` to the userdata of `block`. Lua
// takes a userdata out of weak tables before the collector runs its __gc, so
// a __gc that finds it gone was called by the collector (or by a finalizer
// while the userdata waits for its own): no call can have it as argument then.
// Allocates nothing and never raises.
bool IsCached(lua_State* L, KivObject* object, const ObjectBlock* block) {
  if (!lua_checkstack(L, 2)) return false;
  bool cached = false;
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kPrivateCacheKey) == LUA_TTABLE) {
    lua_rawgetp(L, -1, object);
    cached = lua_touserdata(L, -1) == block;
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return cached;
}

int CallMethod(lua_State* L);

// The method calls in progress on L's stack whose argument 1 is the userdata
// of `block`. Allocates nothing and never raises; a stack too full to look
// gives UINT32_MAX.
uint32_t CountMethodFrames(lua_State* L, const ObjectBlock* block) {
  if (!lua_checkstack(L, 2)) return UINT32_MAX;
  uint32_t frames = 0;
  lua_Debug ar;
  for (int level = 0; lua_getstack(L, level, &ar) != 0; ++level) {
    lua_getinfo(L, "f", &ar);
    const bool method = lua_tocfunction(L, -1) == CallMethod;
    lua_pop(L, 1);
    // A C function's local 1 is its argument 1, which a method keeps.
    if (method && lua_getlocal(L, &ar, 1) != nullptr) {
      if (lua_touserdata(L, -1) == block) ++frames;
      lua_pop(L, 1);
    }
  }
  return frames;
}

// Whether a method call on the userdata may still be in progress. A Lua error
// or a yield out of a method skips its unpin, so the count can be stale: when
// every pin came from L, L's own stack tells the exact number, which replaces
// the count. Pins from other threads cannot be checked and count as live.
bool IsPinned(lua_State* L, ObjectBlock* block) {
  if (block->pins == 0) return false;
  if (block->pinThread != L) return true;
  const uint32_t frames = CountMethodFrames(L, block);
  if (frames == UINT32_MAX) return true;
  block->pins = frames;
  return frames != 0;
}

// Who calls __gc on a userdata that is still `cached`. The collector runs a
// finalizer with its own stepping stopped; during a cycle it finalizes only
// userdata it found unreachable, which the atomic phase has taken out of the
// weak caches; a cached one it finalizes only while the state closes, called
// from the host's lua_close or from a C function that closes it (os.exit).
// A script's call runs with the collector running, or comes from Lua code (a
// finalizer's, or while the script has stopped the collector). Only a call
// from a C function while the collector is not running reads as the close.
// Allocates nothing and never raises.
UserdataRelease ReleaseCause(lua_State* L, bool cached) {
  if (!cached) return UserdataRelease::Finalized;
  if (lua_gc(L, LUA_GCISRUNNING, 0) != 0) return UserdataRelease::ScriptCall;
  lua_Debug caller;
  if (lua_getstack(L, 1, &caller) != 0 && lua_getinfo(L, "S", &caller) != 0 &&
      caller.what[0] != 'C') {
    return UserdataRelease::ScriptCall;  // a Lua function or a main chunk
  }
  return UserdataRelease::StateClose;
}

// Empties the block, tells the object why, and drops its reference on it, once.
void ReleaseBlock(lua_State* L, ObjectBlock* block, UserdataRelease how) {
  KivObject* object = block->object != nullptr ? block->object : block->deferred;
  if (object == nullptr) return;
  // Emptied before the reference goes: later calls see the userdata as
  // released, whatever the object's destructor does.
  block->object = nullptr;
  block->deferred = nullptr;
  ForgetLiveUserdata(L, object, block);
  object->OnUserdataReleased(how);
  object->Release();
}

// Whether argument 1 is a framework userdata: first against the metatable of
// the method's own class (upvalue 2), the common case, then against every
// framework metatable. Never raises.
bool IsFrameworkSelf(lua_State* L) {
  if (lua_type(L, 1) != LUA_TUSERDATA || !lua_getmetatable(L, 1)) return false;
  const bool ownClass = lua_rawequal(L, -1, lua_upvalueindex(2)) != 0;
  lua_pop(L, 1);
  return ownClass || IsFrameworkUserdata(L, 1);
}

// The closure of every method (see PushMethod): upvalue 1 is the method's C
// function, called as a plain C call in this frame, so that its arguments,
// its name in error messages and its results are the method's own. While it
// runs, the object of argument 1 cannot be released: a script's __gc of the
// userdata defers the release to the end of the call.
int CallMethod(lua_State* L) {
  const lua_CFunction method = lua_tocfunction(L, lua_upvalueindex(1));
  if (!IsFrameworkSelf(L)) return method(L);
  ObjectBlock* block = BlockAt(L, 1);
  if (block->object == nullptr) return method(L);  // released: the method rejects it
  if (block->pins == 0) {
    block->pinThread = L;
  } else if (block->pinThread != L) {
    block->pinThread = nullptr;
  }
  ++block->pins;
  // Argument 1 keeps the userdata, and so the block, alive until the return.
  const int results = method(L);
  if (block->pins != 0 && --block->pins == 0 && block->deferred != nullptr) {
    ReleaseBlock(L, block, UserdataRelease::ScriptCall);
  }
  return results;
}

struct ProtectedPush {
  KivObject* object;
  bool pushed;
};

int PushInProtectedMode(lua_State* L) {
  auto* call = static_cast<ProtectedPush*>(lua_touserdata(L, 1));
  call->pushed = PushObject(L, call->object);
  return call->pushed ? 1 : 0;
}

}  // namespace

bool PushObject(lua_State* L, KivObject* object) {
  if (object == nullptr) {
    lua_pushnil(L);
    return true;
  }
  const char* className = object->GetClassName();
  if (className == nullptr) return false;
  luaL_checkstack(L, 8, nullptr);
  if (lua_getfield(L, LUA_REGISTRYINDEX, className) != LUA_TTABLE) {
    lua_pop(L, 1);
    return false;
  }
  const int m = lua_gettop(L);
  // Before any userdata of the class gets the metatable: Lua marks a userdata
  // for finalization only if its metatable already holds __gc.
  PrepareClassMetatable(L);

  const int w = PushUserdataCache(L, m);

  lua_pushlightuserdata(L, object);
  lua_gettable(L, w);
  if (!IsLiveUserdataOf(L, -1, m, object)) {
    lua_pop(L, 1);
    // A script may have overwritten the published cache: the private one
    // still holds the object's userdata then.
    PushPrivateCache(L);
    lua_rawgetp(L, -1, object);
    lua_remove(L, -2);
  }
  if (!IsLiveUserdataOf(L, -1, m, object)) {
    lua_pop(L, 1);
    // Its userdata is out of both caches but not yet finalized: it stands for
    // the object until its __gc runs, and no second one is made meanwhile.
    if (HasLiveUserdata(L, object)) {
      lua_settop(L, m - 1);
      return false;
    }
    // Built empty first (null block, metatable, user value), so that an error
    // part-way leaves a userdata whose __gc does nothing; the reference is
    // taken only once the userdata is complete.
    auto* block = static_cast<ObjectBlock*>(lua_newuserdata(L, sizeof(ObjectBlock)));
    *block = ObjectBlock{nullptr, nullptr, nullptr, 0};
    lua_pushvalue(L, m);
    lua_setmetatable(L, -2);
    lua_createtable(L, 0, 0);
    lua_setuservalue(L, -2);
    RecordLiveUserdata(L, object, block);
    block->object = object;
    object->AddRef();
    lua_pushlightuserdata(L, object);
    lua_pushvalue(L, -2);
    lua_settable(L, w);
    PushPrivateCache(L);
    lua_pushvalue(L, -2);
    lua_rawsetp(L, -2, object);
    lua_pop(L, 1);
  }
  lua_copy(L, -1, m);
  lua_settop(L, m);
  return true;
}

bool IsAwaitingFinalization(lua_State* L, KivObject* object) noexcept {
  // Raw look-ups under light-userdata keys only: nothing here allocates.
  if (L == nullptr || object == nullptr || !lua_checkstack(L, 2)) return false;
  if (PushLiveTable(L) != LUA_TTABLE) {
    lua_pop(L, 1);
    return false;
  }
  lua_rawgetp(L, -1, object);
  const auto* block = static_cast<const ObjectBlock*>(lua_touserdata(L, -1));  // the live userdata's
  lua_pop(L, 2);
  if (block == nullptr) return false;  // no userdata of it in this state
  // Released by a script while a method call on it is in progress: the
  // object lives until the call ends, but is gone for everything else.
  if (block->object == nullptr) return true;
  return !IsCached(L, object, block);
}

bool PushLiveUserdata(lua_State* L, KivObject* object) noexcept {
  // Raw look-ups under light-userdata keys only: nothing here allocates. The
  // private cache holds only what PushObject put there, and loses a userdata
  // when the collector finds it unreachable.
  if (L == nullptr || object == nullptr || !lua_checkstack(L, 2)) return false;
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kPrivateCacheKey) != LUA_TTABLE) {
    lua_pop(L, 1);
    return false;
  }
  lua_rawgetp(L, -1, object);
  lua_remove(L, -2);
  const auto* block = static_cast<const ObjectBlock*>(lua_touserdata(L, -1));
  if (lua_type(L, -1) == LUA_TUSERDATA && block->object == object) return true;
  lua_pop(L, 1);
  return false;
}

void ReleaseUnfinalizedObjects(lua_State* L) noexcept {
  if (!lua_checkstack(L, 4)) return;
  if (PushLiveTable(L) != LUA_TTABLE) {
    lua_pop(L, 1);
    return;
  }
  // Each pass takes the first entry and clears it before the release, whose
  // destructor may run anything; no traversal spans a change of the table.
  // No method call of the closing state is in progress, so pins left in a
  // block are stale and a deferred release is done now.
  for (;;) {
    lua_pushnil(L);
    if (lua_next(L, -2) == 0) break;
    auto* object = static_cast<KivObject*>(lua_touserdata(L, -2));
    auto* block = static_cast<ObjectBlock*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    lua_pushnil(L);
    lua_rawset(L, -3);
    if (block != nullptr && (block->object == object || block->deferred == object)) {
      // The userdata no longer stands for the object.
      *block = ObjectBlock{nullptr, nullptr, nullptr, 0};
      object->OnUserdataReleased(UserdataRelease::StateClose);
      object->Release();
    }
  }
  lua_pop(L, 1);
}

PushOutcome PushObjectProtected(lua_State* L, KivObject* object) {
  if (!lua_checkstack(L, 2)) return PushOutcome::NotPushed;
  ProtectedPush call{object, false};
  lua_pushcfunction(L, PushInProtectedMode);
  lua_pushlightuserdata(L, &call);
  if (lua_pcall(L, 1, 1, 0) != LUA_OK) return PushOutcome::Error;
  if (!call.pushed) {
    lua_pop(L, 1);
    return PushOutcome::NotPushed;
  }
  return PushOutcome::Pushed;
}

void* CheckObject(lua_State* L, int index, const char* className) {
  if (lua_type(L, index) == LUA_TUSERDATA && lua_getmetatable(L, index)) {
    const int mt = lua_gettop(L);
    bool accepted = false;
    if (PushTrustedBaseSet(L, mt)) {  // only framework metatables are trusted
      lua_getfield(L, LUA_REGISTRYINDEX, className);
      accepted = lua_rawequal(L, -1, mt) != 0;
      lua_pop(L, 1);
      if (!accepted) {
        accepted = lua_getfield(L, -1, className) == LUA_TBOOLEAN;
        lua_pop(L, 1);
      }
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
    ObjectBlock* block = BlockAt(L, index);
    if (accepted && block->object != nullptr) return block;
  }
  luaL_argerror(L, index, lua_pushfstring(L, "%s expected, got %s", className, luaL_typename(L, index)));
  return nullptr;
}

void PushMethod(lua_State* L, lua_CFunction method, int classIndex) {
  classIndex = lua_absindex(L, classIndex);
  lua_pushcfunction(L, method);
  lua_pushvalue(L, classIndex);
  lua_pushcclosure(L, CallMethod, 2);
}

void PrepareClassMetatable(lua_State* L) {
  RecordClassMetatable(L, -1);
  if (lua_getfield(L, -1, "__kivobject") != LUA_TNIL) {
    lua_pop(L, 1);
    return;
  }
  lua_pop(L, 1);
  lua_pushboolean(L, 1);
  lua_setfield(L, -2, "__kivobject");
  if (lua_getfield(L, -1, "__index") == LUA_TNIL) {
    lua_pushvalue(L, -2);  // the class metatable and the flag's name: IndexDirectly's upvalues
    lua_pushliteral(L, "__kivuserenv");
    lua_pushcclosure(L, ObjectIndex, 2);
    lua_setfield(L, -3, "__index");
  }
  lua_pop(L, 1);
  lua_pushcclosure(L, ObjectNewIndex, 0);
  lua_setfield(L, -2, "__newindex");
  lua_pushcclosure(L, ObjectGc, 0);
  lua_setfield(L, -2, "__gc");
  PushMethod(L, ObjectGetType, -1);
  lua_setfield(L, -2, "GetType");
}

bool FindObjectEnv(lua_State* L) {
  lua_getuservalue(L, 1);
  const bool found = lua_getfield(L, -1, "__kivuserenv") != LUA_TNIL;
  lua_pop(L, 1);
  return found;
}

void EnsureObjectEnv(lua_State* L) {
  if (FindObjectEnv(L)) return;
  lua_createtable(L, 0, 1);
  lua_pushvalue(L, -1);
  lua_setuservalue(L, 1);
  lua_pushboolean(L, 1);
  lua_setfield(L, -2, "__kivuserenv");
}

namespace {

// ObjectIndex's common case, read raw: argument 1 a userdata whose metatable
// is the class metatable that this closure was made for (upvalue 1), a string
// key without zero bytes, and a user value that is a table without a
// metatable. Then the full look-up's reads are raw reads too (the environment
// has no metatable, and the class's fields are read raw there as well), so a
// hit found here is the value it would find. Pushes the value and returns true
// on a hit in the environment (flagged, upvalue 2) or in the class; anything
// else leaves the stack as found for the full look-up: misses, which may
// create the environment, and every other argument. Allocates nothing and
// never raises. The full look-up's check that the metatable is a framework
// one holds here: upvalue 1 was recorded as one before this closure was made.
bool IndexDirectly(lua_State* L) {
  if (lua_type(L, 2) != LUA_TSTRING || lua_type(L, 1) != LUA_TUSERDATA) return false;
  size_t length = 0;
  const char* key = lua_tolstring(L, 2, &length);
  // The full look-up reads the key as a C string, cut at its first zero byte.
  if (std::strlen(key) != length || !lua_getmetatable(L, 1)) return false;
  const int found = lua_gettop(L);  // the metatable, and the stack as found below it
  if (!lua_rawequal(L, found, lua_upvalueindex(1))) {
    lua_settop(L, found - 1);
    return false;
  }
  if (lua_getuservalue(L, 1) != LUA_TTABLE || lua_getmetatable(L, -1)) {
    lua_settop(L, found - 1);
    return false;
  }
  lua_pushvalue(L, 2);
  if (lua_rawget(L, -2) != LUA_TNIL) {
    lua_pushvalue(L, lua_upvalueindex(2));
    const bool environment = lua_rawget(L, -3) != LUA_TNIL;
    lua_pop(L, 1);
    if (environment) return true;  // the object's own field, on top
  }
  lua_settop(L, found);
  lua_pushvalue(L, 2);
  if (lua_rawget(L, found) != LUA_TNIL) return true;  // the class's field, on top
  lua_settop(L, found - 1);
  return false;
}

}  // namespace

int ObjectIndex(lua_State* L) {
  if (IndexDirectly(L)) return 1;
  CheckFrameworkArgument(L);
  const char* key = luaL_checklstring(L, 2, nullptr);
  if (FindObjectEnv(L)) {
    if (lua_getfield(L, -1, key) != LUA_TNIL) return 1;
    lua_pop(L, 1);
  }
  if (luaL_getmetafield(L, 1, key) != LUA_TNIL) return 1;
  EnsureObjectEnv(L);
  lua_pushstring(L, key);
  lua_rawget(L, -2);
  return 1;
}

int ObjectNewIndex(lua_State* L) {
  CheckFrameworkArgument(L);
  const char* key = luaL_checklstring(L, 2, nullptr);
  EnsureObjectEnv(L);
  lua_pushstring(L, key);
  lua_pushvalue(L, 3);
  lua_rawset(L, -3);
  return 0;
}

int ObjectGc(lua_State* L) {
  CheckFrameworkArgument(L);
  ObjectBlock* block = BlockAt(L, 1);
  KivObject* object = block->object != nullptr ? block->object : block->deferred;
  if (object == nullptr) return 0;  // released already (a script called __gc)
  const bool cached = IsCached(L, object, block);
  // A script's __gc while a method call on the userdata is in progress: the
  // userdata is released now, the object when the last such call returns (or
  // at the collector's __gc, when an error skipped that return).
  if (cached && IsPinned(L, block)) {
    block->object = nullptr;
    block->deferred = object;
    return 0;
  }
  // A release that a script's __gc deferred is the script's.
  ReleaseBlock(L, block, block->object == nullptr ? UserdataRelease::ScriptCall : ReleaseCause(L, cached));
  return 0;
}

int ObjectGetType(lua_State* L) {
  if (!lua_isuserdata(L, 1)) {
    return luaL_argerror(L, 1, lua_pushfstring(L, "%s expected, got %s", "userdata", luaL_typename(L, 1)));
  }
  if (!lua_getmetatable(L, 1)) return luaL_argerror(L, 1, "userdata has no metatable");
  const bool flagged = lua_getfield(L, -1, "__kivobject") != LUA_TNIL;
  lua_pop(L, 2);
  if (!flagged || !IsFrameworkUserdata(L, 1) || BlockAt(L, 1)->object == nullptr) {
    return luaL_argerror(L, 1, "expect 'kivobject'");
  }
  lua_pushstring(L, BlockAt(L, 1)->object->GetClassName());
  return 1;
}
