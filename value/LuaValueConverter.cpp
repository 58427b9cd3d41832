#include "value/LuaValueConverter.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using Error = LuaConversionError;

// The conversion path: the tables being converted, outermost first. A fixed
// array, so that cycle detection allocates nothing.
struct Walk {
  lua_State* L;
  int root;  // the position of the value passed in
  int depth = 0;
  const void* path[kValueMaxDepth];
  Error* error;

  bool Fail(Error::Kind kind, int position, const char* typeName = nullptr, lua_Integer index = 0) {
    *error = Error{kind, position, typeName, index};
    return false;
  }
};

bool FitsInt32(lua_Integer i) { return i >= INT32_MIN && i <= INT32_MAX; }

lua_Integer CountPairs(lua_State* L, int table) {
  lua_Integer count = 0;
  lua_pushnil(L);
  while (lua_next(L, table) != 0) {
    ++count;
    lua_pop(L, 1);
  }
  return count;
}

bool ConvertValue(Walk& w, int index, Value& out);

// Raw traversal of the table at absolute `index` into out (an Array). Only raw,
// non-allocating Lua calls happen here, so nothing can raise while C++ owners
// are alive; a failing Value operation throws, and the caller catches it.
bool ConvertTable(Walk& w, int index, Value& out) {
  lua_State* L = w.L;
  if (w.depth == kValueMaxDepth) return w.Fail(Error::Kind::TooDeep, w.root);
  const void* self = lua_topointer(L, index);
  for (int i = 0; i < w.depth; ++i) {
    if (w.path[i] == self) return w.Fail(Error::Kind::Cycle, w.root);
  }
  // Key and value of this level, plus the key and value of a pair count.
  if (!lua_checkstack(L, 4)) return w.Fail(Error::Kind::NoStackRoom, w.root);
  w.path[w.depth++] = self;

  out.MakeArray();
  lua_Integer pairs = -1;  // counted when a large key first needs it
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    const int top = lua_gettop(L);
    switch (lua_type(L, -2)) {
      case LUA_TSTRING: {
        Value& member = out.Member(lua_tolstring(L, -2, nullptr));  // the name ends at a NUL
        if (!ConvertValue(w, top, member)) return false;
        break;
      }
      case LUA_TNUMBER: {
        // A float key without an exact integer value reads as 0 and is skipped.
        const lua_Integer k = lua_tointegerx(L, -2, nullptr);
        if (k < 1) break;
        // Element indexes are 32-bit: a larger key has no element to name.
        if (k > INT32_MAX) return w.Fail(Error::Kind::IndexTooLarge, w.root, nullptr, k);
        if (k > kDenseIndexLimit) {
          if (pairs < 0) pairs = CountPairs(L, index);
          if (k > 2 * pairs) return w.Fail(Error::Kind::IndexTooLarge, w.root, nullptr, k);
        }
        if (!ConvertValue(w, top, out.Element(static_cast<uint32_t>(k - 1)))) return false;
        break;
      }
      default:
        return w.Fail(Error::Kind::BadKey, index, luaL_typename(L, -2));
    }
    lua_settop(L, -2);
  }
  --w.depth;
  return true;
}

bool ConvertValue(Walk& w, int index, Value& out) {
  lua_State* L = w.L;
  switch (lua_type(L, index)) {
    case LUA_TNONE:
    case LUA_TNIL:
      out.Reset();
      return true;
    case LUA_TBOOLEAN:
      out = lua_toboolean(L, index) != 0;
      return true;
    case LUA_TNUMBER:
      if (lua_isinteger(L, index)) {
        // Integer holds 32 bits: a wider integer travels as a Number of the
        // same value (exact up to 2^53).
        const lua_Integer i = lua_tointegerx(L, index, nullptr);
        if (FitsInt32(i)) {
          out = static_cast<int32_t>(i);
        } else {
          out = static_cast<double>(i);
        }
      } else {
        out = static_cast<double>(lua_tonumberx(L, index, nullptr));
      }
      return true;
    case LUA_TSTRING:
      out = lua_tolstring(L, index, nullptr);  // a string already: no conversion, no allocation
      return true;
    case LUA_TTABLE:
      return ConvertTable(w, index, out);
    default:
      return w.Fail(Error::Kind::BadValue, index, luaL_typename(L, index));
  }
}

// Runs a conversion; on failure restores the stack and leaves `out` Null.
template <class Convert>
bool RunConversion(lua_State* L, Value& out, Error& error, Convert convert) noexcept {
  const int top = lua_gettop(L);
  bool ok = false;
  try {
    out.Reset();
    ok = convert();
  } catch (...) {  // std::bad_alloc, or a container grown past its limit
    error = Error{Error::Kind::OutOfMemory, 0, nullptr, 0};
    ok = false;
  }
  if (!ok) {
    out.Reset();
    lua_settop(L, top);
  }
  return ok;
}

// Pushing runs inside lua_pcall: a raise there skips only these frames, which
// own nothing. The string of a String value is copied into `scratch`, which
// the caller outside the protected call owns.
struct PushJob {
  const Value* value;
  std::string scratch;
};

void PushLevel(lua_State* L, PushJob& job, const Value& value, int depth) {
  switch (value.Type()) {
    case ValueType::Null:
      lua_pushnil(L);
      return;
    case ValueType::Boolean:
      lua_pushboolean(L, value.AsBool() ? 1 : 0);
      return;
    case ValueType::Integer:
      lua_pushinteger(L, static_cast<lua_Integer>(value.AsInt()));
      return;
    case ValueType::Number:
      lua_pushnumber(L, static_cast<lua_Number>(value.AsDouble()));
      return;
    case ValueType::String: {
      bool copied = false;
      try {
        job.scratch = value.AsString();
        copied = true;
      } catch (...) {
      }
      if (!copied) luaL_error(L, "not enough memory");
      lua_pushstring(L, job.scratch.c_str());  // the text up to its first NUL
      return;
    }
    case ValueType::Array:
      break;
  }
  if (depth >= kValueMaxDepth) luaL_error(L, "value nested too deeply (more than %d levels)", kValueMaxDepth);
  // The table, a child value, and the key lua_setfield pushes.
  if (!lua_checkstack(L, 3)) luaL_error(L, "stack overflow (value nested too deeply)");
  lua_createtable(L, 0, 0);
  lua_Integer key = 1;
  for (const Value* e = value.ElementsBegin(); e != value.ElementsEnd(); ++e, ++key) {
    PushLevel(L, job, *e, depth + 1);
    lua_rawseti(L, -2, key);
  }
  for (auto m = value.MembersBegin(); m != value.MembersEnd(); ++m) {
    PushLevel(L, job, m->second, depth + 1);
    lua_setfield(L, -2, m->first.c_str());
  }
}

int PushInProtectedMode(lua_State* L) {
  auto* job = static_cast<PushJob*>(lua_touserdata(L, 1));
  PushLevel(L, *job, *job->value, 0);
  return 1;
}

}  // namespace

void LuaConversionError::PushReason(lua_State* L) const {
  switch (kind) {
    case Kind::BadValue:
      lua_pushfstring(L, "%s expected, got %s", "value or table", typeName);
      return;
    case Kind::BadKey:
      lua_pushfstring(L, "%s expected, got %s", "number or string key", typeName);
      return;
    case Kind::NotTable:
      lua_pushfstring(L, "%s expected, got %s", lua_typename(L, LUA_TTABLE), typeName);
      return;
    case Kind::Cycle:
      lua_pushliteral(L, "table contains itself");
      return;
    case Kind::TooDeep:
      lua_pushfstring(L, "table nested too deeply (more than %d levels)", kValueMaxDepth);
      return;
    case Kind::IndexTooLarge:
      lua_pushfstring(L, "table index %I too large", index);
      return;
    case Kind::NoStackRoom:
      lua_pushliteral(L, "stack overflow");
      return;
    case Kind::OutOfMemory:
    case Kind::None:
      break;
  }
  lua_pushliteral(L, "not enough memory");
}

void LuaConversionError::Raise(lua_State* L) const {
  if (kind != Kind::OutOfMemory && kind != Kind::None) {
    PushReason(L);
    luaL_argerror(L, position, lua_tostring(L, -1));
  }
  luaL_error(L, "not enough memory");
  std::abort();  // not reached: the raises above do not return
}

bool LuaValueConverter::TryToValue(int index, Value& out, LuaConversionError& error) noexcept {
  const int position = lua_absindex(L, index);
  return RunConversion(L, out, error, [&] {
    Walk walk{L, position, 0, {}, &error};
    return ConvertValue(walk, position, out);
  });
}

bool LuaValueConverter::TryTableToValue(int index, Value& out, LuaConversionError& error) noexcept {
  const int position = lua_absindex(L, index);
  if (!lua_istable(L, position)) {
    out.Reset();
    error = LuaConversionError{LuaConversionError::Kind::NotTable, position, luaL_typename(L, position), 0};
    return false;
  }
  return RunConversion(L, out, error, [&] {
    Walk walk{L, position, 0, {}, &error};
    return ConvertTable(walk, position, out);
  });
}

Value LuaValueConverter::ToValue(int index) {
  LuaConversionError error;
  {
    Value result;
    if (TryToValue(index, result, error)) return result;
  }  // the partial result is gone before the raise
  error.Raise(L);
}

Value LuaValueConverter::TableToValue(int index) {
  LuaConversionError error;
  {
    Value result;
    if (TryTableToValue(index, result, error)) return result;
  }
  error.Raise(L);
}

bool LuaValueConverter::TryPushValue(const Value& value) noexcept {
  if (!lua_checkstack(L, 2)) return false;
  bool pushed = false;
  try {
    PushJob job{&value, std::string()};
    lua_pushcfunction(L, PushInProtectedMode);
    lua_pushlightuserdata(L, &job);
    pushed = lua_pcall(L, 1, 1, 0) == LUA_OK;
  } catch (...) {  // nothing in the protected push throws; a firewall all the same
    pushed = false;
  }
  return pushed;
}

int LuaValueConverter::PushValue(const Value& value) {
  if (!TryPushValue(value)) lua_error(L);
  return 1;
}
