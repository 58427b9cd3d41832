#include "luabind/ObjectCallback.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdio>

#include "ipc/EscapedName.h"
#include "luabind/ErrorReport.h"
#include "luabind/NearestField.h"
#include "luabind/ObjectBinding.h"

namespace {

// Room for an owner's text (a quoted name and its id), and for the callback's
// line around it.
constexpr size_t kOwnerSize = kQuotedNameSize + 64;
constexpr size_t kWhereSize = kOwnerSize + 128;

enum class Stage { Pushing, Reading, NoFunction, NotPushed, Calling };

struct Delivery {
  KivObject* object;
  const char* name;
  const CallbackOwner* owner;
  Stage stage;
  bool reportBuilt;  // the message handler left the whole report as the error value
  bool given;        // the object's userdata comes as argument 2
};

// The delivery whose protected call runs on this thread, for its message
// handler (a plain C function, so that pushing it allocates nothing). Nested
// deliveries (a callback that runs a message loop) save and restore it; a
// script's own pcall has no handler, so an error reaches this one only on its
// way to the innermost delivery.
thread_local Delivery* activeDelivery = nullptr;

// "<verb> <name>[ <joiner> <owner>]", e.g. "in OnResponse of request ..." or
// "no OnTimeout for request ...".
void DescribeCallback(const Delivery& delivery, const char* verb, const char* joiner, char* out,
                      size_t size) {
  char owner[kOwnerSize] = "";
  if (delivery.owner != nullptr && delivery.owner->describe != nullptr) {
    delivery.owner->describe(delivery.owner->data, owner, sizeof owner);
  }
  if (owner[0] == '\0') {
    std::snprintf(out, size, "%s %s", verb, delivery.name);
  } else {
    std::snprintf(out, size, "%s %s %s %s", verb, delivery.name, joiner, owner);
  }
}

// The protected call's message handler: replaces the error by the whole report,
// its traceback taken here, where the error was raised (level 1: the raiser).
int BuildReport(lua_State* L) {
  Delivery* delivery = activeDelivery;
  if (delivery == nullptr) return 1;  // not ours: the error as it is
  char where[kWhereSize];
  DescribeCallback(*delivery, "in", "of", where, sizeof where);
  PushErrorReport(L, L, 1, where, 1);
  delivery->reportBuilt = true;
  return 1;
}

// Runs protected; `stage` tells how far it got when it returns or raises.
// With no function it returns the nearest own field's name and value, if any.
int DeliverInProtectedMode(lua_State* L) {
  auto* delivery = static_cast<Delivery*>(lua_touserdata(L, 1));
  lua_remove(L, 1);  // the userdata, when given, is argument 1 now
  if (!delivery->given && !PushObject(L, delivery->object)) {
    delivery->stage = Stage::NotPushed;
    return 0;
  }
  delivery->stage = Stage::Reading;
  lua_getfield(L, 1, delivery->name);  // through the class's __index
  if (lua_isnil(L, -1)) {
    delivery->stage = Stage::NoFunction;
    lua_pop(L, 1);
    return PushNearestOwnField(L, 1, delivery->name) ? 2 : 0;
  }
  delivery->stage = Stage::Calling;
  lua_insert(L, 1);  // the callback, then the object as its argument
  lua_call(L, 1, 0);
  return 0;
}

// A report without a traceback, for a failure the message handler did not see
// (a memory error, an error in the handler itself, a stack too full to start):
// the text, then the callback's line; in two writes if it cannot be one.
void ReportWithoutTraceback(lua_State* L, const Delivery& delivery, const char* text) {
  char where[kWhereSize];
  DescribeCallback(delivery, "in", "of", where, sizeof where);
  char report[kWhereSize + 512];
  const int n = std::snprintf(report, sizeof report, "%s\n%s", text, where);
  if (n >= 0 && static_cast<size_t>(n) < sizeof report) {
    ReportToScript(L, report);
  } else {
    ReportToScript(L, text);
    ReportToScript(L, where);
  }
}

// The nearest field, when found, is at `field` (its name, then its value):
// `; the object has "OnRespnse"`, with the value's type in parentheses when it
// is not a function.
void ReportMissing(lua_State* L, const Delivery& delivery, int field, bool found) {
  char missing[kWhereSize];
  DescribeCallback(delivery, "no", "for", missing, sizeof missing);
  char hint[kQuotedNameSize + 64] = "";
  if (found) {
    size_t length = 0;
    const char* key = lua_tolstring(L, field, &length);  // a string: no conversion
    char quoted[kQuotedNameSize];
    WriteQuotedName(key, static_cast<int>(std::min<size_t>(length, INT_MAX)), quoted);
    const int type = lua_type(L, field + 1);
    if (type == LUA_TFUNCTION) {
      std::snprintf(hint, sizeof hint, "; the object has %s", quoted);
    } else {
      std::snprintf(hint, sizeof hint, "; the object has %s (a %s)", quoted, lua_typename(L, type));
    }
  }
  char report[sizeof missing + sizeof hint + 64];
  std::snprintf(report, sizeof report, "LuaCaller::CallFunction, PushObject fail.\n%s%s", missing,
                hint);
  ReportToScript(L, report);
}

}  // namespace

namespace {

// Both entries: with `given`, the userdata on top is moved into the call.
bool Call(lua_State* L, KivObject* object, const char* name, const CallbackOwner* owner,
          bool given) noexcept {
  Delivery delivery{object, name, owner, Stage::Pushing, false, given};
  if (!lua_checkstack(L, 4)) {
    if (given) lua_pop(L, 1);
    ReportWithoutTraceback(L, delivery, "LuaCaller::CallFunction, stack overflow.");
    return false;
  }
  // None of these allocates: no collection step before the call holds it.
  const int userdata = lua_gettop(L);
  lua_pushcfunction(L, BuildReport);
  lua_pushcfunction(L, DeliverInProtectedMode);
  lua_pushlightuserdata(L, &delivery);
  if (given) {
    lua_rotate(L, userdata, -1);  // the handler, the function, the delivery, the userdata
  }
  const int handler = lua_gettop(L) - (given ? 3 : 2);
  Delivery* outer = activeDelivery;
  activeDelivery = &delivery;
  const size_t reports = BeginDeliveryReports();
  const int status = lua_pcall(L, given ? 2 : 1, LUA_MULTRET, handler);
  activeDelivery = outer;
  EndDeliveryReports(L, reports);
  if (status == LUA_OK) {
    if (delivery.stage == Stage::NoFunction) {
      ReportMissing(L, delivery, handler + 1, lua_gettop(L) - handler == 2);
    }
    lua_settop(L, handler - 1);  // the handler and the nearest field
    return delivery.stage == Stage::Calling;  // NotPushed: silent, as a read that pushed nothing
  }
  if (delivery.reportBuilt && status == LUA_ERRRUN) {
    ReportToScript(L, lua_tostring(L, -1));
  } else {
    char buffer[64];
    ReportWithoutTraceback(L, delivery, ErrorText(L, -1, buffer, sizeof buffer));
  }
  lua_pop(L, 2);  // the error value and the handler
  return false;
}

}  // namespace

bool CallObjectCallback(lua_State* L, KivObject* object, const char* name,
                        const CallbackOwner* owner) noexcept {
  if (L == nullptr || object == nullptr || name == nullptr) return false;
  return Call(L, object, name, owner, false);
}

bool CallObjectCallbackOnTop(lua_State* L, KivObject* object, const char* name,
                             const CallbackOwner* owner) noexcept {
  if (L == nullptr) return false;
  if (object == nullptr || name == nullptr) {
    lua_pop(L, 1);
    return false;
  }
  return Call(L, object, name, owner, true);
}
