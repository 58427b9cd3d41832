/*
 * Publishes a small class and two global functions on a Lua state, and gives tests a fixture that
 * starts with both and one live object. The fixture publishes the class before it pushes the
 * object, and drops its own reference before the base teardown runs.
 */
#include "ProbeClass.h"

#include "luabind/CallContext.h"
#include "luabind/ClassRegistration.h"
#include "luabind/GlobalTable.h"
#include "luabind/Registration.h"

namespace {

int Hello(lua_State* L) {
  lua_pushstring(L, "hello");
  return 1;
}

int NewProbe(lua_State* L) {
  CallContext ctx(L);
  auto* probe = new Probe();
  const PushOutcome outcome = PushObjectProtected(L, probe);
  // The creation reference goes whatever the outcome, and before lua_error, which would skip it.
  // After a successful push the userdata's own reference keeps the object alive.
  probe->Release();
  if (outcome == PushOutcome::Error) return lua_error(L);
  if (outcome == PushOutcome::Pushed) ctx.AddResults(1);
  return ctx.resultCount;
}

int CheckProbe(lua_State* L) {
  CallContext ctx(L);
  Probe* probe = ctx.ObjectArg<Probe>("Probe");
  ctx.PushBool(probe != nullptr && probe->GetClassName() != nullptr);
  return ctx.resultCount;
}

}  // namespace

void PublishProbeClass(lua_State* L) {
  Registration methods = MakeFunctionEntry("Hello", Hello);
  RegisterClass(L, "Probe", methods);
  Registration globals = MakeFunctionEntry("NewProbe", NewProbe);
  Registration check = MakeFunctionEntry("CheckProbe", CheckProbe);
  globals.Append(check);
  GlobalTable(L, nullptr).Register(globals);
}

void PublishEmptyClass(lua_State* L, const char* name) {
  Registration none;
  RegisterClass(L, name, none);
}

void ProbeObjectFixture::SetUp() {
  LuaFixture::SetUp();
  PublishProbeClass(L);
  probe = new Probe();
  ASSERT_TRUE(PushObject(L, probe));
  lua_setglobal(L, "o");
}

void ProbeObjectFixture::TearDown() {
  probe->Release();
  LuaFixture::TearDown();
}
