/*
 * Implements intrusive reference counting with self-deletion.
 */
#include "luabind/KivObject.h"

KivObject::KivObject(const char* name) noexcept : refCount(1), className(name) {}

KivObject::~KivObject() = default;

int32_t KivObject::AddRef() noexcept { return ++refCount; }

int32_t KivObject::Release() noexcept {
  // A local copy, still readable after the delete.
  const int32_t count = --refCount;
  if (count == 0) delete this;
  return count;
}
