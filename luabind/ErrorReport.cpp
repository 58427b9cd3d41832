#include "luabind/ErrorReport.h"

#include <windows.h>

#include <cstdio>
#include <cstddef>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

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

namespace {

using Writer = void (*)(lua_State* L, const char* text);

void WriteDebugOutput(lua_State*, const char* text) { OutputDebugStringA(text); }
void WriteToScript(lua_State* L, const char* text) { ReportToScript(L, text); }

void WriteLuaError(lua_State* L, int index, const char* prefix, Writer write) {
  char buffer[512];
  const char* text = ErrorText(L, index, buffer, sizeof buffer);
  if (prefix == nullptr || *prefix == '\0') {
    write(L, text);
    return;
  }
  // One report per error: prefix and text in one write. A text too long for the
  // buffer goes out as two reports rather than truncated.
  char line[1024];
  const int n = std::snprintf(line, sizeof line, "%s%s", prefix, text);
  if (n >= 0 && static_cast<size_t>(n) < sizeof line) {
    write(L, line);
  } else {
    write(L, prefix);
    write(L, text);
  }
}

}  // namespace

void ReportLuaError(lua_State* L, int index, const char* prefix) {
  WriteLuaError(L, index, prefix, WriteDebugOutput);
}

void ReportLuaErrorToScript(lua_State* L, int index, const char* prefix) noexcept {
  WriteLuaError(L, index, prefix, WriteToScript);
}

namespace {

// Registry keys: the table OnError is read from, and the anchored key string
// (so that reading the field allocates nothing).
char kReportTableKey;
char kOnErrorNameKey;

// Texts deferred by protected deliveries, handed over as each delivery
// unwinds. Deliveries and their reports run on the host thread only, so plain
// statics serve (a thread_local in a library loaded with dlopen breaks
// LeakSanitizer's tracer at exit).
std::vector<std::string> deferredReports;
int deliveriesRunning = 0;
// An OnError call in progress: reports it causes go to the debugger output.
bool handingOver = false;

// Pushes OnError (raw) or nil, without allocating; false when no room.
bool PushOnError(lua_State* L) {
  if (!lua_checkstack(L, 3)) return false;
  const int top = lua_gettop(L);
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kReportTableKey) == LUA_TTABLE &&
      lua_rawgetp(L, LUA_REGISTRYINDEX, &kOnErrorNameKey) == LUA_TSTRING) {
    lua_rawget(L, -2);
    lua_remove(L, -2);
    return true;
  }
  lua_settop(L, top);
  lua_pushnil(L);
  return true;
}

int CallOnError(lua_State* L) {
  const char* text = static_cast<const char*>(lua_touserdata(L, 1));
  lua_pushstring(L, text);
  lua_call(L, 1, 0);  // the function below the text
  return 0;
}

void WriteSecondError(const char* text, const char* second) {
  OutputDebugStringA(text);
  OutputDebugStringA(second);
}

}  // namespace

void RecordReportTable(lua_State* L, int index) {
  index = lua_absindex(L, index);
  lua_pushliteral(L, "OnError");
  lua_rawsetp(L, LUA_REGISTRYINDEX, &kOnErrorNameKey);
  lua_pushvalue(L, index);
  lua_rawsetp(L, LUA_REGISTRYINDEX, &kReportTableKey);
}

void ReportToScript(lua_State* L, const char* text) noexcept {
  if (handingOver || L == nullptr || !PushOnError(L)) {
    OutputDebugStringA(text);
    return;
  }
  const int type = lua_type(L, -1);
  if (type != LUA_TFUNCTION) {
    lua_pop(L, 1);
    if (type == LUA_TNIL) {
      OutputDebugStringA(text);
      return;
    }
    char second[96];
    std::snprintf(second, sizeof second, "IPC.OnError: a function or nil expected, got %s",
                  lua_typename(L, type));
    WriteSecondError(text, second);
    return;
  }
  if (!lua_checkstack(L, 3)) {
    lua_pop(L, 1);
    WriteSecondError(text, "IPC.OnError failed: stack overflow");
    return;
  }
  lua_pushcfunction(L, CallOnError);
  lua_insert(L, -2);
  lua_pushlightuserdata(L, const_cast<char*>(text));
  lua_rotate(L, -2, 1);  // CallOnError, the text, OnError
  handingOver = true;
  const int status = lua_pcall(L, 2, 0, 0);
  handingOver = false;
  if (status == LUA_OK) return;
  char buffer[64];
  const char* error = ErrorText(L, -1, buffer, sizeof buffer);
  char line[1024];
  const int n = std::snprintf(line, sizeof line, "IPC.OnError failed: %s", error);
  if (n >= 0 && static_cast<size_t>(n) < sizeof line) {
    WriteSecondError(text, line);
  } else {
    OutputDebugStringA(text);
    OutputDebugStringA("IPC.OnError failed: ");
    OutputDebugStringA(error);
  }
  lua_pop(L, 1);
}

void DeferReportToScript(lua_State* L, const char* text) noexcept {
  bool kept = false;
  if (deliveriesRunning > 0 && !handingOver && PushOnError(L)) {
    const bool isFunction = lua_type(L, -1) == LUA_TFUNCTION;
    lua_pop(L, 1);
    if (isFunction) {
      try {
        deferredReports.emplace_back(text);
        kept = true;
      } catch (const std::exception&) {
      }
    }
  }
  if (!kept) ReportToScript(L, text);
}

size_t BeginDeliveryReports() noexcept {
  ++deliveriesRunning;
  return deferredReports.size();
}

void EndDeliveryReports(lua_State* L, size_t mark) noexcept {
  --deliveriesRunning;
  // Each is taken out before OnError runs: a delivery inside it keeps its own.
  while (deferredReports.size() > mark) {
    std::string text = std::move(deferredReports[mark]);
    deferredReports.erase(deferredReports.begin() + static_cast<std::ptrdiff_t>(mark));
    ReportToScript(L, text.c_str());
  }
}
