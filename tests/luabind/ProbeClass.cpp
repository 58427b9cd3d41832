#include "ProbeClass.h"

#include "luabind/CallContext.h"
#include "luabind/ClassRegistration.h"
#include "luabind/GlobalTable.h"
#include "luabind/Registration.h"
#include "luabind/ObjectBinding.h"

namespace {

KivObject* inspected = nullptr;
std::vector<std::string> seen;

int Inspect(lua_State* L) {
  seen.push_back(IsAwaitingFinalization(L, inspected) ? "awaiting" : "not awaiting");
  const PushOutcome outcome = PushObjectProtected(L, inspected);
  seen.push_back(outcome == PushOutcome::NotPushed ? "not pushed" : "pushed");
  if (outcome != PushOutcome::NotPushed) lua_pop(L, 1);
  return 0;
}

int Hello(lua_State* L) {
  lua_pushstring(L, "hello");
  return 1;
}

// What a method sees of its object after Lua code ran in the middle of it: the
// object's class name (read through the pointer taken before) and how many
// Probes had died by then.
int PushWhatTheMethodSees(lua_State* L, Probe* probe) {
  lua_pushstring(L, probe->GetClassName());
  lua_pushinteger(L, Probe::destroyed);
  return 2;
}

// o:Call(f): calls f() in the middle of the method; an error in f propagates.
int Call(lua_State* L) {
  CallContext ctx(L);
  Probe* probe = ctx.ObjectArg<Probe>("Probe");
  luaL_checktype(L, 2, LUA_TFUNCTION);
  lua_pushvalue(L, 2);
  lua_call(L, 0, 0);
  return PushWhatTheMethodSees(L, probe);
}

// o:Collect(): a full collection in the middle of the method, as an
// allocation's collection step would run it, finalizers included; an error in
// a finalizer propagates.
int Collect(lua_State* L) {
  CallContext ctx(L);
  Probe* probe = ctx.ObjectArg<Probe>("Probe");
  lua_gc(L, LUA_GCCOLLECT, 0);
  return PushWhatTheMethodSees(L, probe);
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
  Registration call = MakeFunctionEntry("Call", Call);
  Registration collect = MakeFunctionEntry("Collect", Collect);
  methods.Append(call).Append(collect);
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

void WatchDeliveries(lua_State* L, KivObject* object) {
  inspected = object;
  seen.clear();
  lua_register(L, "inspect", Inspect);
}

const std::vector<std::string>& DeliveriesSeen() { return seen; }
