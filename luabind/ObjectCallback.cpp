#include "luabind/ObjectCallback.h"

#include "luabind/ErrorReport.h"
#include "luabind/LuaCaller.h"
#include "luabind/ObjectBinding.h"
#include "luabind/LuaRef.h"
#include "luabind/ObjectField.h"

namespace {

enum class Stage { Pushing, Reading, NoFunction, NotPushed, Calling };

struct Delivery {
  KivObject* object;
  const char* name;
  Stage stage;
};

// Runs protected; `stage` tells how far it got when it returns or raises.
int DeliverInProtectedMode(lua_State* L) {
  auto* delivery = static_cast<Delivery*>(lua_touserdata(L, 1));
  lua_settop(L, 0);
  if (!PushObject(L, delivery->object)) {
    delivery->stage = Stage::NotPushed;
    return 0;
  }
  delivery->stage = Stage::Reading;
  lua_getfield(L, 1, delivery->name);  // through the class's __index
  if (lua_isnil(L, -1)) {
    delivery->stage = Stage::NoFunction;
    return 0;
  }
  delivery->stage = Stage::Calling;
  lua_insert(L, 1);  // the callback, then the object as its argument
  lua_call(L, 1, 0);
  return 0;
}

// How the three-step form goes on once its field read gave no function (a nil
// field, or a read that raised and was reported): it pushes the object again
// and reports what it finds; the call itself then reports the missing function.
bool ContinueWithoutFunction(lua_State* L, KivObject* object) {
  LuaRef missing;  // may throw std::bad_alloc, before any Lua work
  missing.Data()->Reset(L, -1);
  LuaCaller caller(missing);
  caller.PushArg(object);
  return caller.CallFunction();
}

// The three-step form itself, when the stack cannot take the single call.
bool DeliverInThreeSteps(lua_State* L, KivObject* object, const char* name) {
  LuaCaller caller(GetObjectField(L, object, name));
  caller.PushArg(object);
  return caller.CallFunction();
}

}  // namespace

bool CallObjectCallback(lua_State* L, KivObject* object, const char* name) {
  if (L == nullptr || object == nullptr || name == nullptr) return false;
  if (!lua_checkstack(L, 4)) return DeliverInThreeSteps(L, object, name);
  Delivery delivery{object, name, Stage::Pushing};
  lua_pushcfunction(L, DeliverInProtectedMode);
  lua_pushlightuserdata(L, &delivery);
  const int status = lua_pcall(L, 1, 0, 0);
  if (status == LUA_OK) {
    if (delivery.stage == Stage::Calling) return true;
    if (delivery.stage == Stage::NotPushed) return false;  // silent, as a read that pushed nothing
    return ContinueWithoutFunction(L, object);             // the field is nil
  }
  ReportLuaError(L, -1);  // the script's error, or the failing push or read
  lua_pop(L, 1);
  if (delivery.stage == Stage::Calling) return false;
  return ContinueWithoutFunction(L, object);
}
