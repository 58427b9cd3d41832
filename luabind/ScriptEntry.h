#pragma once
// ScriptEntry: a Lua chunk in a memory buffer, run when the chain is published.
// Published into a table T, the chunk's globals are redirected into T: its
// global assignments become fields of T and reads of names T lacks fall back to
// the global table through the shared script environment (ScriptEnvironment.h).
// A chunk that fails to load or to run is reported on the debugger output and
// registration goes on with the next entry.

#include <cstdint>

#include "luabind/Registration.h"

class ScriptEntry : public RegEntry {
 public:
  // buffer: source text or a precompiled chunk, size bytes long; chunkName may
  // be null, in which case the text itself names the chunk. All borrowed.
  ScriptEntry(const char* buffer, uint32_t size, const char* chunkName = nullptr) noexcept
      : buffer(buffer), chunkName(chunkName), size(size) {}
  void Register(lua_State* L, bool asGlobal) override;

  const char* buffer;
  const char* chunkName;
  uint32_t size;
};

// A holder of a new ScriptEntry. Throws std::bad_alloc when out of memory.
Registration MakeScriptEntry(const char* buffer, uint32_t size, const char* chunkName = nullptr);
