#include "programs/host/ScriptErrors.h"

#include "programs/host/TestReasons.h"

#include <cstdio>
#include <string>

namespace {

// Message handler: turns the error value into text and appends a traceback.
int AddTraceback(lua_State* L) {
  const char* message = lua_tostring(L, 1);
  if (message == nullptr) {
    if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING) {
      return 1;  // an object with its own text form is reported as it is
    }
    message = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
  }
  luaL_traceback(L, L, message, 1);
  return 1;
}

}  // namespace

void ReportError(const char* message) {
  std::fprintf(stderr, "tamoipc-host: %s\n", message);
  std::fflush(stderr);
  if (TestReasonsOpen()) AddTestReason(message);
}

bool CallReportingErrors(lua_State* L, int nargs, const char* where) {
  const int base = lua_gettop(L) - nargs;  // the function's slot
  lua_pushcfunction(L, AddTraceback);
  lua_insert(L, base);
  const int status = lua_pcall(L, nargs, 0, base);
  if (status != LUA_OK) {
    const char* message = lua_tostring(L, -1);
    ReportError(message != nullptr ? message : "(error object is not a string)");
    if (TestReasonsOpen()) AddTestReason(where);
    lua_pop(L, 1);
  }
  lua_remove(L, base);  // the handler
  return status == LUA_OK;
}
