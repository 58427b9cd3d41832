#pragma once
// Registration chain: entries that each publish one thing under one name,
// linked head to tail and owned one each by a Registration holder.
//
//   Registration chain = MakeFunctionEntry("CreateObject", CreateObject);
//   Registration more = MakeFunctionEntry("Version", Version);
//   chain.Append(more);
//   GlobalTable(L, "IPC").Register(chain);
//
// Links between entries do not own: every holder whose entry is in a chain must
// live until the last Register call on that chain. Names and buffers are
// borrowed and must outlive the entries. Registration runs inside a Lua call
// (module load): publishing into a non-table raises Lua's indexing error.

#include <lua.hpp>

// One entry of a chain. Register publishes the entry (nothing, for the base)
// and then forwards to next with the same arguments. asGlobal false publishes
// into the table at the top of the stack, true as globals; the stack is left
// as found.
class RegEntry {
 public:
  RegEntry() = default;
  virtual ~RegEntry();
  RegEntry(const RegEntry&) = delete;
  RegEntry& operator=(const RegEntry&) = delete;

  virtual void Register(lua_State* L, bool asGlobal);

  RegEntry* next = nullptr;  // non-owning

 protected:
  void RegisterNext(lua_State* L, bool asGlobal);
};

// A native function published as a closure without upvalues.
class FunctionEntry : public RegEntry {
 public:
  FunctionEntry(const char* name, lua_CFunction fn) noexcept : name(name), fn(fn) {}
  void Register(lua_State* L, bool asGlobal) override;

  const char* name;
  lua_CFunction fn;
};

// Holder: owns exactly its head entry and deletes it once. Move-only, so that a
// holder can be returned by value without a second owner.
class Registration {
 public:
  Registration() noexcept = default;
  explicit Registration(RegEntry* entry) noexcept : head(entry) {}
  Registration(Registration&& other) noexcept;
  Registration& operator=(Registration&& other) noexcept;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  virtual ~Registration();

  // Publishes the whole chain, head to tail.
  virtual void Register(lua_State* L, bool asGlobal);

  // Links other's head after the last entry of this chain; returns *this so that
  // appends chain: a.Append(b).Append(c) gives a, b, c. A holder must not be
  // appended to a chain that already contains its entry.
  Registration& Append(Registration& other) noexcept;

  RegEntry* head = nullptr;
};

// A holder of a new FunctionEntry {name, fn}. Throws std::bad_alloc when out of
// memory (at module load, before anything is published).
Registration MakeFunctionEntry(const char* name, lua_CFunction fn);
