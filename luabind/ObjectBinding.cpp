#include "luabind/ObjectBinding.h"

#include "luabind/ClassIdentity.h"
#include "luabind/KivObject.h"
#include "luabind/LuaVersion.h"

#include <cstring>

namespace {

// A framework userdata's block. Its first word is the object it stands for
// (null once its reference is dropped), so CheckObject's callers read it as a
// KivObject*. `released`: a script called its __gc, so it stands for nothing
// for scripts and native code, while it keeps its reference until the
// collector finalizes it. `tag` tells it from a foreign userdata given the
// class metatable (debug.setmetatable).
struct ObjectBlock {
  KivObject* object;
  const void* tag;
  int cacheRef;  // the private cache's registry reference: an array slot, fast to read
  bool released;
};

const char kBlockTag = 0;

// The block of the userdata at `index` when PushObject made it; null for any
// other value. Allocates nothing and never raises.
ObjectBlock* OwnBlockAt(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TUSERDATA || lua_rawlen(L, index) != sizeof(ObjectBlock)) return nullptr;
  auto* block = static_cast<ObjectBlock*>(lua_touserdata(L, index));
  return block->tag == &kBlockTag ? block : nullptr;
}

// Argument 1 of a metamethod must be a framework userdata: the metamethods are
// plain fields of a script-reachable metatable and can be called with anything.
void CheckFrameworkArgument(lua_State* L) {
  if (!lua_isuserdata(L, 1)) {
    luaL_argerror(L, 1, lua_pushfstring(L, "%s expected, got %s", "userdata", luaL_typename(L, 1)));
  }
  if (!IsFrameworkUserdata(L, 1)) luaL_argerror(L, 1, "expect 'kivobject'");
}

// The objects that hold a userdata reference, per thread (a state runs on
// one), linked through their binding records.
thread_local KivObject* boundObjects = nullptr;

lua_State* MainThreadOf(lua_State* L) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_MAINTHREAD);
  lua_State* main = lua_tothread(L, -1);
  lua_pop(L, 1);
  return main;
}

// A new userdata takes a reference on the object. May raise before it counts.
void TakeUserdataReference(lua_State* L, KivObject* object) {
  lua_State* main = MainThreadOf(L);
  KivObject::BindingRecord& record = object->Binding();
  if (record.userdataRefs++ == 0) {
    record.state = main;
    record.previous = nullptr;
    record.next = boundObjects;
    if (boundObjects != nullptr) boundObjects->Binding().previous = object;
    boundObjects = object;
  }
  object->AddRef();
}

// A userdata drops its reference. May delete the object.
void DropUserdataReference(KivObject* object) noexcept {
  KivObject::BindingRecord& record = object->Binding();
  if (--record.userdataRefs == 0) {
    if (record.previous != nullptr) {
      record.previous->Binding().next = record.next;
    } else {
      boundObjects = record.next;
    }
    if (record.next != nullptr) record.next->Binding().previous = record.previous;
    record = KivObject::BindingRecord{};
  }
  object->Release();
}

// The framework's own weak cache of userdata, keyed by object, which scripts
// cannot reach (unlike the class's `__kivuserdata`). Lua takes a userdata out
// of it when the collector finds the userdata unreachable, before its
// finalizer runs; at the state's close its finalizer drops the references
// that Lua never finalized. Pushes it, creating it on first use, before any
// userdata is made: finalizers run in the reverse order of marking, so its own
// comes after theirs. May raise.
const char kPrivateCacheKey = 0;

void DropUnfinalizedReferences(lua_State* L) noexcept;

int ReleaseAtClose(lua_State* L) {
  // Only the cache the registry holds: the state closes. (One taken out of
  // the registry with the debug library is not a close.)
  if (!lua_checkstack(L, 1)) return 0;
  lua_rawgetp(L, LUA_REGISTRYINDEX, &kPrivateCacheKey);
  const bool closing = lua_rawequal(L, -1, 1) != 0;
  lua_pop(L, 1);
  if (!closing) return 0;
  ReleaseUnfinalizedObjects(L);
  DropUnfinalizedReferences(L);
  return 0;
}

// Pushes the private cache and returns its registry reference.
int PushPrivateCache(lua_State* L) {
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kPrivateCacheKey) == LUA_TTABLE) {
    lua_rawgetp(L, -1, &kPrivateCacheKey);
    const int ref = static_cast<int>(lua_tointeger(L, -1));
    lua_pop(L, 1);
    return ref;
  }
  lua_pop(L, 1);
  lua_createtable(L, 0, 0);
  lua_createtable(L, 0, 2);
  lua_pushliteral(L, "v");
  lua_setfield(L, -2, "__mode");
  lua_pushcfunction(L, ReleaseAtClose);
  lua_setfield(L, -2, "__gc");
  lua_setmetatable(L, -2);
  lua_pushvalue(L, -1);
  lua_rawsetp(L, LUA_REGISTRYINDEX, &kPrivateCacheKey);
  lua_pushvalue(L, -1);
  const int ref = luaL_ref(L, LUA_REGISTRYINDEX);  // kept for the state's life
  lua_pushinteger(L, ref);
  lua_rawsetp(L, -2, &kPrivateCacheKey);  // a key no object has
  return ref;
}

// Whether the userdata of `block` is the one the private cache holds for its
// object: alive, and not found unreachable by the collector. Allocates
// nothing and never raises.
bool IsCachedUserdata(lua_State* L, const ObjectBlock* block) {
  if (block->object == nullptr || !lua_checkstack(L, 2)) return false;
  bool cached = false;
  if (lua_rawgeti(L, LUA_REGISTRYINDEX, block->cacheRef) == LUA_TTABLE) {
    lua_rawgetp(L, -1, block->object);
    cached = lua_touserdata(L, -1) == block;  // the same block is the same userdata
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return cached;
}

// A cached userdata is used only while it is what PushObject made for this
// object: a framework userdata of metatable m that still holds the object. The
// cache is reachable from scripts (`__kivuserdata`).
bool IsUserdataOf(lua_State* L, int index, int m, KivObject* object) {
  const ObjectBlock* block = OwnBlockAt(L, index);
  if (block == nullptr || block->object != object || !lua_getmetatable(L, index)) return false;
  const bool sameClass = lua_rawequal(L, -1, m) != 0;
  lua_pop(L, 1);
  return sameClass;
}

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

// Who calls __gc on a userdata that is still `cached`. The collector runs a
// finalizer with its own stepping stopped; during a cycle it finalizes only
// userdata it found unreachable, which the atomic phase has taken out of the
// weak caches; a cached one it finalizes only while the state closes, called
// from the host's lua_close or from a C function that closes it (os.exit).
// A script's call runs with the collector running, or comes from Lua code (a
// finalizer's, or while the script has stopped the collector). Only a call
// from a C function while the collector is not running reads as the close.
// Allocates nothing and never raises.
UserdataRelease ReleaseCause(lua_State* L) {
  if (CollectorIsRunning(L)) return UserdataRelease::ScriptCall;
  lua_Debug caller;
  if (lua_getstack(L, 1, &caller) != 0 && lua_getinfo(L, "S", &caller) != 0 &&
      caller.what[0] != 'C') {
    return UserdataRelease::ScriptCall;  // a Lua function or a main chunk
  }
  return UserdataRelease::StateClose;
}

// Marks the block released and tells the object why, once.
void MarkReleased(ObjectBlock* block, UserdataRelease how) {
  if (block->released || block->object == nullptr) return;
  block->released = true;
  block->object->OnUserdataReleased(how);
}

// Empties the block and drops its reference, telling the object first unless
// a script's __gc did.
void EmptyBlock(ObjectBlock* block, UserdataRelease how) {
  KivObject* object = block->object;
  if (object == nullptr) return;
  MarkReleased(block, how);
  block->object = nullptr;  // before the reference goes, whatever the destructor does
  DropUserdataReference(object);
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
  const int cacheRef = PushPrivateCache(L);
  const int p = lua_gettop(L);

  lua_pushlightuserdata(L, object);
  lua_gettable(L, w);
  if (!IsUserdataOf(L, -1, m, object)) {
    lua_pop(L, 1);
    // A script may have overwritten the published cache: the private one
    // still holds the object's userdata then.
    lua_rawgetp(L, p, object);
  }
  if (IsUserdataOf(L, -1, m, object)) {
    // One that a script released is never pushed again, and no second one is
    // made while it lives: an object has one userdata until it is finalized.
    if (OwnBlockAt(L, -1)->released) {
      lua_settop(L, m - 1);
      return false;
    }
  } else {
    lua_pop(L, 1);
    // Its userdata is out of the caches but not finalized (or freed without
    // its finalizer), or it belongs to another state: no second one is made.
    if (object->Binding().userdataRefs != 0) {
      lua_settop(L, m - 1);
      return false;
    }
    // Built empty first (null block, metatable, user value), so that an error
    // part-way leaves a userdata whose __gc does nothing; the reference is
    // taken only once the userdata is complete.
    auto* block = static_cast<ObjectBlock*>(lua_newuserdata(L, sizeof(ObjectBlock)));
    *block = ObjectBlock{nullptr, &kBlockTag, cacheRef, false};
    lua_pushvalue(L, m);
    lua_setmetatable(L, -2);
    lua_createtable(L, 0, 0);
    lua_setuservalue(L, -2);
    TakeUserdataReference(L, object);
    block->object = object;
    lua_pushlightuserdata(L, object);
    lua_pushvalue(L, -2);
    lua_settable(L, w);
    lua_pushvalue(L, -1);
    lua_rawsetp(L, p, object);
  }
  lua_copy(L, -1, m);
  lua_settop(L, m);
  return true;
}

bool IsAwaitingFinalization(lua_State* L, KivObject* object) noexcept {
  // Raw look-ups under light-userdata keys only: nothing here allocates.
  if (L == nullptr || object == nullptr || object->Binding().userdataRefs == 0 || !lua_checkstack(L, 2)) {
    return false;
  }
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kPrivateCacheKey) != LUA_TTABLE) {
    lua_pop(L, 1);
    return true;
  }
  lua_rawgetp(L, -1, object);
  const ObjectBlock* block = OwnBlockAt(L, -1);
  // Out of the cache: found unreachable, its finalizer still to come.
  const bool gone = block == nullptr || block->object != object || block->released;
  lua_pop(L, 2);
  return gone;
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
  const ObjectBlock* block = OwnBlockAt(L, -1);
  if (block != nullptr && block->object == object && !block->released) return true;
  lua_pop(L, 1);
  return false;
}

KivObject* ReleasedObjectAt(lua_State* L, int index) noexcept {
  const ObjectBlock* block = OwnBlockAt(L, index);
  return block != nullptr && block->released ? block->object : nullptr;
}

void ReleaseUnfinalizedObjects(lua_State* L) noexcept {
  if (!lua_checkstack(L, 4)) return;
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kPrivateCacheKey) != LUA_TTABLE) {
    lua_pop(L, 1);
    return;
  }
  // The table is only read: emptying a block changes none of its entries.
  lua_pushnil(L);
  while (lua_next(L, -2) != 0) {
    ObjectBlock* block = OwnBlockAt(L, -1);
    if (block != nullptr) EmptyBlock(block, UserdataRelease::StateClose);
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
}

namespace {

// At the state's close, after the finalizers of every userdata (all made
// after the private cache): the references of userdata that Lua never
// finalized, their __gc taken away by a script, go now.
void DropUnfinalizedReferences(lua_State* L) noexcept {
  if (!lua_checkstack(L, 1)) return;
  lua_State* main = MainThreadOf(L);
  for (;;) {
    KivObject* object = boundObjects;
    while (object != nullptr && object->Binding().state != main) object = object->Binding().next;
    if (object == nullptr) return;
    object->OnUserdataReleased(UserdataRelease::StateClose);
    for (int32_t refs = object->Binding().userdataRefs; refs > 0; --refs) DropUserdataReference(object);
  }
}

}  // namespace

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

void* TestObject(lua_State* L, int index, const char* className) {
  if (lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index)) return nullptr;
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
  // Only a userdata that stands for its object: not released by a script,
  // and not found unreachable (a finalizer may have stored it again), since
  // the collector then finalizes it, whoever holds it.
  ObjectBlock* block = accepted ? OwnBlockAt(L, index) : nullptr;
  return block != nullptr && !block->released && IsCachedUserdata(L, block) ? block : nullptr;
}

void* CheckObject(lua_State* L, int index, const char* className) {
  void* block = TestObject(L, index, className);
  if (block == nullptr) {
    luaL_argerror(L, index, lua_pushfstring(L, "%s expected, got %s", className, luaL_typename(L, index)));
  }
  return block;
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
  lua_pushcclosure(L, ObjectGetType, 0);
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
  ObjectBlock* block = OwnBlockAt(L, 1);
  if (block == nullptr || block->object == nullptr) return 0;  // foreign, or emptied already
  // Reachable (a script's call, or the state's close): released for
  // everyone from now on; the reference goes when the collector finalizes
  // it, so a call in progress on it keeps its object.
  if (IsCachedUserdata(L, block)) {
    MarkReleased(block, ReleaseCause(L));
    return 0;
  }
  // Found unreachable: no method accepts it, so nothing native uses its object.
  EmptyBlock(block, UserdataRelease::Finalized);
  return 0;
}

int ObjectGetType(lua_State* L) {
  if (!lua_isuserdata(L, 1)) {
    return luaL_argerror(L, 1, lua_pushfstring(L, "%s expected, got %s", "userdata", luaL_typename(L, 1)));
  }
  if (!lua_getmetatable(L, 1)) return luaL_argerror(L, 1, "userdata has no metatable");
  const bool flagged = lua_getfield(L, -1, "__kivobject") != LUA_TNIL;
  lua_pop(L, 2);
  const ObjectBlock* block = flagged && IsFrameworkUserdata(L, 1) ? OwnBlockAt(L, 1) : nullptr;
  if (block == nullptr || block->object == nullptr || block->released) {
    return luaL_argerror(L, 1, "expect 'kivobject'");
  }
  lua_pushstring(L, block->object->GetClassName());
  return 1;
}
