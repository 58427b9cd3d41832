#pragma once
// A host's view of a state's warnings: Lua 5.4 gives a finalizer's error to
// the warn function ("error in __gc (...)") where 5.3 raises it
// from the allocation that ran the collector. Collects each message whole,
// in pieces joined as lua_warning's continuation flag says; 5.3 has none.

#include <lua.hpp>

#include <string>
#include <utility>
#include <vector>

// Whether this build's Lua turns a finalizer's error into a warning.
constexpr bool kFinalizerErrorsWarn = LUA_VERSION_NUM >= 504;

class WarningLog {
 public:
  // Becomes the state's warn function; the log must outlive the state.
  void Attach(lua_State* L) {
#if LUA_VERSION_NUM >= 504
    lua_setwarnf(L, &WarningLog::Warn, this);
#else
    static_cast<void>(L);
#endif
  }
  // The messages so far, taken out of the log.
  std::vector<std::string> Take() { return std::exchange(messages_, {}); }

 private:
  static void Warn(void* log, const char* piece, int continued) {
    auto* self = static_cast<WarningLog*>(log);
    self->partial_ += piece;
    if (continued != 0) return;
    self->messages_.push_back(std::exchange(self->partial_, {}));
  }
  std::string partial_;
  std::vector<std::string> messages_;
};
