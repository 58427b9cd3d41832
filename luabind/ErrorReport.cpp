#include "luabind/ErrorReport.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

// The text Lua's tostring gives a number, formatted without touching the Lua
// heap (lua_tolstring would convert the value in place and may run the collector).
void FormatNumber(lua_State* L, int index, char* out, size_t size) {
  int isInteger = 0;
  const lua_Integer i = lua_tointegerx(L, index, &isInteger);
  if (lua_isinteger(L, index) && isInteger) {
    std::snprintf(out, size, LUA_INTEGER_FMT, static_cast<LUAI_UACINT>(i));
    return;
  }
  std::snprintf(out, size, LUA_NUMBER_FMT, static_cast<LUAI_UACNUMBER>(lua_tonumberx(L, index, nullptr)));
  if (out[std::strspn(out, "-0123456789")] == '\0') {  // looks like an int
    const size_t length = std::strlen(out);
    if (length + 2 < size) std::memcpy(out + length, ".0", 3);
  }
}

}  // namespace

void ReportLuaError(lua_State* L, int index) { ReportLuaError(L, index, nullptr); }

const char* ErrorText(lua_State* L, int index, char* buffer, size_t size) {
  switch (lua_type(L, index)) {
    case LUA_TSTRING:
      return lua_tolstring(L, index, nullptr);  // already a string: no conversion
    case LUA_TNUMBER:
      FormatNumber(L, index, buffer, size);
      return buffer;
    default:
      std::snprintf(buffer, size, "(error object is a %s value)", luaL_typename(L, index));
      return buffer;
  }
}

void PushErrorReport(lua_State* L, lua_State* co, int errorIndex, const char* where, int level) {
  char buffer[64];
  const char* text = ErrorText(co, errorIndex, buffer, sizeof buffer);
  lua_pushfstring(L, "%s\n%s\n", text, where);  // copies the text before co's stack can change
  luaL_traceback(L, co, nullptr, level);
  lua_concat(L, 2);
}

void ReportLuaError(lua_State* L, int index, const char* prefix) {
  char buffer[512];
  const char* text = ErrorText(L, index, buffer, sizeof buffer);
  if (prefix == nullptr || *prefix == '\0') {
    OutputDebugStringA(text);
    return;
  }
  // One report per error: prefix and text in one write. A text too long for the
  // buffer goes out as two reports rather than truncated.
  char line[1024];
  const int n = std::snprintf(line, sizeof line, "%s%s", prefix, text);
  if (n >= 0 && static_cast<size_t>(n) < sizeof line) {
    OutputDebugStringA(line);
  } else {
    OutputDebugStringA(prefix);
    OutputDebugStringA(text);
  }
}
