/*
 * Each conversion tries the direct writer or reader first and falls back to Value and JsonCodec
 * when that declines. TryWrite is TryAppend on an emptied string. TryAppend restores the stack and
 * the text before falling back, so the second attempt starts from the caller's state.
 */
#include "codec/LuaJson.h"

#include <cstring>
#include <new>

#include "codec/JsonCodec.h"
#include "codec/LuaJsonDirect.h"

bool LuaJson::TryWriteThroughValue(lua_State* L, int index, std::string& text,
                                   LuaConversionError& error) noexcept {
  text.clear();
  Value value;
  if (!LuaValueConverter(L).TryToValue(index, value, error)) return false;
  try {
    text = JsonCodec::Instance().Serialize(value);
  } catch (...) {  // std::bad_alloc
    text.clear();
    error = LuaConversionError{LuaConversionError::Kind::OutOfMemory, 0, nullptr, 0};
    return false;
  }
  return true;
}

bool LuaJson::TryPushThroughValue(lua_State* L, const char* text, size_t length) noexcept {
  if (!lua_checkstack(L, 2)) return false;
  bool pushed = false;
  bool outOfMemory = false;
  try {
    // Bounded by length, so the text needs no terminator; the bytes 1, NUL, x with length 3 give
    // used 1.
    const size_t used = text != nullptr ? strnlen(text, length) : 0;
    const Value data = JsonCodec::Instance().Parse(std::string(text != nullptr ? text : "", used));
    pushed = LuaValueConverter(L).TryPushValue(data);
  } catch (...) {  // std::bad_alloc
    outOfMemory = true;
  }
  // Pushed after the try block, once the string and Value are destroyed: a Lua error raised here
  // could jump past their destructors.
  if (outOfMemory) lua_pushliteral(L, "not enough memory");
  return pushed;
}

bool LuaJson::TryWrite(lua_State* L, int index, std::string& text, LuaConversionError& error) noexcept {
  text.clear();
  return TryAppend(L, index, text, error);
}

bool LuaJson::TryAppend(lua_State* L, int index, std::string& text, LuaConversionError& error) noexcept {
  const int top = lua_gettop(L);
  // A relative index such as -1 would name another slot once the direct attempt has pushed
  // something.
  const int position = lua_absindex(L, index);
  const size_t kept = text.size();
  try {
    if (AppendDirect(L, position, text)) return true;
  } catch (...) {  // std::bad_alloc: the path through Value reports it
  }
  lua_settop(L, top);
  text.resize(kept);  // shrinking: cannot throw
  // A separate string, because TryWriteThroughValue clears its output and would lose the caller's
  // prefix.
  std::string written;
  if (!TryWriteThroughValue(L, position, written, error)) return false;
  if (kept == 0) {
    text.swap(written);
    return true;
  }
  try {
    text += written;
  } catch (...) {  // std::bad_alloc
    text.resize(kept);
    error = LuaConversionError{LuaConversionError::Kind::OutOfMemory, 0, nullptr, 0};
    return false;
  }
  return true;
}

bool LuaJson::TryPush(lua_State* L, const char* text, size_t length) noexcept {
  if (text == nullptr) length = 0;
  switch (PushDirect(L, text, length)) {
    case DirectPush::Pushed:
      return true;
    case DirectPush::Failed:
      return false;
    case DirectPush::NotCovered:
      break;
  }
  return TryPushThroughValue(L, text, length);
}
