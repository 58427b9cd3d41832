/*
 * Publishes a linked chain of entries into a table or as globals. A holder calls its head, and
 * FunctionEntry publishes itself before RegisterNext moves on, so the calls nest down to the tail.
 * Deleting a holder frees its head alone.
 */
#include "luabind/Registration.h"

#include <utility>

RegEntry::~RegEntry() = default;

void RegEntry::Register(lua_State* L, bool asGlobal) { RegisterNext(L, asGlobal); }

void RegEntry::RegisterNext(lua_State* L, bool asGlobal) {
  if (next != nullptr) next->Register(L, asGlobal);
}

void FunctionEntry::Register(lua_State* L, bool asGlobal) {
  if (asGlobal) {
    lua_pushcclosure(L, fn, 0);
    lua_setglobal(L, name);
  } else {
    lua_pushstring(L, name);
    lua_pushcclosure(L, fn, 0);
    lua_settable(L, -3);  // an ordinary assignment: the target's metamethods apply
  }
  RegisterNext(L, asGlobal);
}

Registration::Registration(Registration&& other) noexcept
    : head(std::exchange(other.head, nullptr)) {}

Registration& Registration::operator=(Registration&& other) noexcept {
  // Without this check a self-move would delete the entry and then keep the dangling pointer.
  if (this != &other) {
    delete head;
    head = std::exchange(other.head, nullptr);
  }
  return *this;
}

Registration::~Registration() {
  delete head;
  head = nullptr;
}

void Registration::Register(lua_State* L, bool asGlobal) {
  if (head != nullptr) head->Register(L, asGlobal);
}

Registration& Registration::Append(Registration& other) noexcept {
  // An empty holder stays empty: other is not linked, so its entries are not published through
  // this one.
  if (head == nullptr) return *this;
  RegEntry* last = head;
  while (last->next != nullptr) last = last->next;
  last->next = other.head;
  return *this;
}

Registration MakeFunctionEntry(const char* name, lua_CFunction fn) {
  return Registration(new FunctionEntry(name, fn));
}
