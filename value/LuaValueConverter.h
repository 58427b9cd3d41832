#pragma once
// LuaValueConverter: Lua stack values to Value and Value to one Lua value.
//
// Lua to Value: nil (or no value) -> Null, boolean -> Boolean, integer ->
// Integer when it fits 32 bits, else a Number of the same value, float ->
// Number, string -> String up to its first NUL, table -> Array (a raw
// traversal: string keys become members, integer keys k >= 1 element k - 1,
// keys of 0 and below and floats without an integer value are skipped). Any
// other value or key type is an argument error.
// Value to Lua: the reverse; an Array becomes a new table with element i at
// key i + 1 and every member at its string key.
//
// Bounds (each an argument error at the position of the value passed in, the
// outermost table):
//   - a table already on the current conversion path (it contains itself):
//     "table contains itself"; a subtable shared by two fields is no cycle and
//     converts twice;
//   - more than kValueMaxDepth nested tables: "table nested too deeply";
//   - an integer key k of 2^31 or more (beyond the 32-bit element indexes), or
//     one above kDenseIndexLimit that is also more than twice the number of
//     pairs of its table (it would make an elements part far larger than the
//     table): "table index <k> too large";
//   - no Lua stack room for the traversal: "stack overflow".
// Pushing a Value nested deeper than kValueMaxDepth fails with "value nested
// too deeply"; no stack room, "stack overflow".
//
// Lua errors and C++ owners: Lua raises by longjmp, skipping destructors.
//   - TryToValue and TryPushValue never raise: a failure is reported up.
//   - ToValue, TableToValue and PushValue raise, but only after every C++ owner
//     of their own is gone; call them where the frames between the Lua call
//     and the caller own nothing (no Value, string or container alive).
// A script-facing function reads its arguments first (each check raises at
// its point), converts its Value argument last with ToValue, then does its
// owning work without raising:
//
//   int Request(lua_State* L) {
//     void* block = CheckObject(L, 1, "IPCRequest");            // #1
//     const char* name = luaL_checklstring(L, 2, nullptr);       // #2
//     Value payload = LuaValueConverter(L).ToValue(3);           // #3, raises before payload exists
//     bool sent = false, outOfMemory = false;
//     try { sent = Send(block, name, payload); } catch (const std::bad_alloc&) { outOfMemory = true; }
//     payload.Reset();
//     if (outOfMemory) return luaL_error(L, "not enough memory");
//     lua_pushboolean(L, sent);
//     return 1;
//   }
//
// and pushes a Value it owns with TryPushValue, raising after the Value is gone:
//
//   int GetData(lua_State* L) {
//     void* block = CheckObject(L, 1, "IPCRequest");
//     bool pushed;
//     { Value data = Parse(block); pushed = LuaValueConverter(L).TryPushValue(data); }
//     return pushed ? 1 : lua_error(L);   // the error message is on top
//   }

#include <lua.hpp>

#include "value/Value.h"
#include "value/ValueLimits.h"

// Integer keys up to this bound are always elements, whatever the table's size.
constexpr lua_Integer kDenseIndexLimit = 1024;

// Why a conversion failed. Owns nothing, so it may outlive a raise.
struct LuaConversionError {
  enum class Kind {
    None,
    BadValue,       // "value or table expected, got <type>"
    BadKey,         // "number or string key expected, got <type>"
    NotTable,       // "table expected, got <type>"
    Cycle,          // "table contains itself"
    TooDeep,        // "table nested too deeply"
    IndexTooLarge,  // "table index <k> too large"
    NoStackRoom,    // "stack overflow"
    OutOfMemory,    // "not enough memory"
  };
  Kind kind = Kind::None;
  int position = 0;                 // absolute stack position the argument error names
  const char* typeName = nullptr;   // Lua's static type name, for the "got" part
  lua_Integer index = 0;            // the key, for IndexTooLarge

  // Raises the error: luaL_argerror at `position` for the argument errors,
  // luaL_error for OutOfMemory. Does not return.
  [[noreturn]] void Raise(lua_State* L) const;
  // Pushes the reason as the error words it ("table contains itself", "not
  // enough memory"), for a caller that reports it in its own words. Raises
  // only when out of memory.
  void PushReason(lua_State* L) const;
};

class LuaValueConverter {
 public:
  explicit LuaValueConverter(lua_State* L) noexcept : L(L) {}

  // Converts the value at `index` (absolute or relative). Raises the argument
  // error after its own result is destroyed. Stack left as found.
  Value ToValue(int index);
  // Converts the table at `index`: "table expected, got <type>" otherwise.
  Value TableToValue(int index);
  // Pushes one Lua value for `value` and returns 1; raises on failure (see
  // TryPushValue) with nothing left pushed.
  int PushValue(const Value& value);

  // Non-raising forms; safe outside a Lua call. On failure `out` is Null,
  // `error` tells why and the stack is as found.
  bool TryToValue(int index, Value& out, LuaConversionError& error) noexcept;
  bool TryTableToValue(int index, Value& out, LuaConversionError& error) noexcept;
  // Pushes one Lua value for `value` and returns true; on failure pushes the
  // error message instead and returns false. The push runs in protected mode
  // (out of memory, a failing finalizer) and needs two free stack slots, which
  // every C function has at entry; without them it pushes nothing and returns
  // false.
  bool TryPushValue(const Value& value) noexcept;

 private:
  lua_State* L;
};
