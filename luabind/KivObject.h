#pragma once
// KivObject: base of every native object that scripts can hold.
//
// The reference count is shared by native code and Lua: the creator holds the
// first reference, every userdata made for the object by PushObject holds one
// more (dropped by the collector), native holders take their own with AddRef.
// The last Release deletes the object through its virtual destructor.
// Everything runs on the thread that owns the Lua state; the count is plain.

#include <cstdint>

struct lua_State;

// How a userdata stopped standing for its object (see OnUserdataReleased).
enum class UserdataRelease {
  Finalized,   // the collector found it unreachable and ran its __gc
  ScriptCall,  // a script called its __gc
  StateClose,  // its Lua state closes (lua_close finalizes every userdata)
};

class KivObject {
 public:
  // className: static text, the registry key of the class metatable. A null
  // class name makes the object impossible to push.
  explicit KivObject(const char* className) noexcept;
  virtual ~KivObject();

  KivObject(const KivObject&) = delete;
  KivObject& operator=(const KivObject&) = delete;

  // Adds one reference; returns the new count.
  int32_t AddRef() noexcept;
  // Drops one reference and deletes the object when none is left; returns the
  // new count (0: the object is gone).
  int32_t Release() noexcept;
  const char* GetClassName() const noexcept { return className; }
  // Called once per userdata of the object when it stops standing for the
  // object: a script's __gc (the reference stays until the collector
  // finalizes the userdata), the collector's, or the state's close. The
  // object may live on in native holders.
  // Must not run Lua code or raise.
  virtual void OnUserdataReleased(UserdataRelease how) noexcept { (void)how; }

  // The binding's record of the object's userdata (ObjectBinding.cpp): how
  // many hold a reference on it, in which state, and the list of objects that
  // have one, which the state's close walks for those Lua never finalized.
  struct BindingRecord {
    int32_t userdataRefs = 0;
    lua_State* state = nullptr;  // the main thread of the state
    KivObject* previous = nullptr;
    KivObject* next = nullptr;
  };
  BindingRecord& Binding() noexcept { return binding; }

 private:
  int32_t refCount;
  const char* className;
  BindingRecord binding;
};
