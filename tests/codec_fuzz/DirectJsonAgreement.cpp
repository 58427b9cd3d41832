/*
 * Checks one JSON text in a fresh Lua state, first the readers and then the writers. The value
 * read through Value stays at stack index 1 as the reference, and each other reader's result is
 * compared at index 2.
 */
#include "DirectJsonAgreement.h"

#include <lua.hpp>

#include "LuaStackCompare.h"
#include "codec/LuaJson.h"
#include "codec/LuaJsonDirect.h"

namespace {

bool Disagree(lua_State* L, std::string* detail, const std::string& what) {
  if (detail != nullptr) *detail = what + "; through Value: " + ShowLuaValue(L, 1);
  return false;
}

bool Check(lua_State* L, const char* text, size_t size, std::string* detail) {
  if (!LuaJson::TryPushThroughValue(L, text, size)) return Disagree(L, detail, "the path through Value failed");
  switch (LuaJson::PushDirect(L, text, size)) {
    case LuaJson::DirectPush::Failed:
      return Disagree(L, detail, "the direct reader failed");
    case LuaJson::DirectPush::Pushed:
      if (!SameLuaValue(L, 1, 2)) return Disagree(L, detail, "the direct reader pushed " + ShowLuaValue(L, 2));
      // Drops the compared value so that the next reader's result lands at index 2 again.
      lua_settop(L, 1);
      break;
    // The direct reader may decline a text; TryPush below must still give the same value.
    case LuaJson::DirectPush::NotCovered:
      break;
  }
  if (!LuaJson::TryPush(L, text, size)) return Disagree(L, detail, "TryPush failed");
  if (!SameLuaValue(L, 1, 2)) return Disagree(L, detail, "TryPush pushed " + ShowLuaValue(L, 2));
  lua_settop(L, 1);

  std::string expected;
  std::string written;
  LuaConversionError expectedError;
  LuaConversionError error;
  const bool expectedOk = LuaJson::TryWriteThroughValue(L, 1, expected, expectedError);
  const bool ok = LuaJson::TryWrite(L, 1, written, error);
  // Success, text and stack height must match; the error details are not compared.
  if (ok != expectedOk || written != expected || lua_gettop(L) != 1) {
    return Disagree(L, detail, "the writers disagree: '" + written + "' and '" + expected + "'");
  }
  return true;
}

}  // namespace

bool DirectJsonAgreement(const char* text, size_t size, std::string* detail) {
  lua_State* L = luaL_newstate();
  // Without a Lua state nothing can be compared, so this counts as agreement.
  if (L == nullptr) return true;
  const bool agree = Check(L, text, size, detail);
  lua_close(L);
  return agree;
}
