#pragma once
// KivObject: base of every native object that scripts can hold.
//
// The reference count is shared by native code and Lua: the creator holds the
// first reference, every userdata made for the object by PushObject holds one
// more (dropped by the collector), native holders take their own with AddRef.
// The last Release deletes the object through its virtual destructor.
// Everything runs on the thread that owns the Lua state; the count is plain.

#include <cstdint>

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

 private:
  int32_t refCount;
  const char* className;
};
