// Registration chain: entries, holders, targets, class metatables and script
// entries on a real Lua state.
#include <cstring>
#include <memory>

#include "LuaFixture.h"
#include "luabind/ClassRegistration.h"
#include "luabind/GlobalTable.h"
#include "luabind/Registration.h"
#include "luabind/RegistryTable.h"
#include "luabind/ScriptEntry.h"
#include "luabind/ScriptEnvironment.h"
#include "luabind/ValueEntry.h"

namespace {

// The three functions return different letters, so a concatenated result shows which one a
// published name reaches.
int ReturnA(lua_State* L) {
  lua_pushstring(L, "A");
  return 1;
}
int ReturnB(lua_State* L) {
  lua_pushstring(L, "B");
  return 1;
}
int ReturnC(lua_State* L) {
  lua_pushstring(L, "C");
  return 1;
}

// An entry that counts its deletions and records the order of publication.
struct CountingEntry : RegEntry {
  CountingEntry(const char* tag, std::string* log, int* deleted) : tag(tag), log(log), deleted(deleted) {}
  // The counter and the log belong to the test, so they must be declared before the holders and
  // outlive them.
  ~CountingEntry() override { ++*deleted; }
  // Logs the tag before passing control on, so the log reads in chain order. Without RegisterNext
  // the entries behind this one would not be published.
  void Register(lua_State* L, bool asGlobal) override {
    *log += tag;
    RegisterNext(L, asGlobal);
  }
  const char* tag;
  std::string* log;
  int* deleted;
};

using RegistrationTest = LuaFixture;

// The chain writes T.a = ReturnA, T.b = ReturnB, then T.a = ReturnC. The last write to a name
// stays, hence "CB" and not "AB".
TEST_F(RegistrationTest, ChainPublishesHeadToTailAndLaterNameWins) {
  Registration a = MakeFunctionEntry("a", ReturnA);
  Registration b = MakeFunctionEntry("b", ReturnB);
  Registration again = MakeFunctionEntry("a", ReturnC);
  a.Append(b).Append(again);
  GlobalTable(L, "T").Register(a);
  EXPECT_EQ(Eval("return T.a() .. T.b()"), "CB");
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(RegistrationTest, EveryEntryIsDeletedExactlyOnceWhateverTheOrder) {
  std::string log;
  int deleted = 0;
  {
    Registration first(new CountingEntry("1", &log, &deleted));
    // Held by unique_ptr so that the test can destroy the holders in an order of its choice:
    // middle, tail, and the head at the end of the block.
    auto second = std::make_unique<Registration>(new CountingEntry("2", &log, &deleted));
    auto third = std::make_unique<Registration>(new CountingEntry("3", &log, &deleted));
    first.Append(*second).Append(*third);
    first.Register(L, true);
    EXPECT_EQ(log, "123");
    second.reset();  // the middle holder goes first: only its own entry
    // A holder that deleted the rest of its chain too would give 2 here, and the later reset would
    // then delete the third entry again.
    EXPECT_EQ(deleted, 1);
    third.reset();
    EXPECT_EQ(deleted, 2);
  }
  EXPECT_EQ(deleted, 3);
}

// The entry passes through three holders, by move construction and then by move assignment. One
// deletion after the block shows that the two emptied holders delete nothing.
TEST_F(RegistrationTest, MovedHolderOwnsTheEntryAlone) {
  std::string log;
  int deleted = 0;
  {
    Registration source(new CountingEntry("x", &log, &deleted));
    Registration moved(std::move(source));
    EXPECT_EQ(source.head, nullptr);
    Registration assigned;
    assigned = std::move(moved);
    assigned.Register(L, true);
  }
  EXPECT_EQ(log, "x");
  EXPECT_EQ(deleted, 1);
}

TEST_F(RegistrationTest, GlobalTableCreatesOrExtends) {
  // The constructor alone makes the missing table; no Register call is needed.
  GlobalTable created(L, "IPC");
  EXPECT_EQ(Eval("return type(IPC)"), "table");

  ASSERT_EQ(Run("Existing = { keep = 'kept' }"), "");
  Registration fn = MakeFunctionEntry("f", ReturnA);
  GlobalTable(L, "Existing").Register(fn);
  EXPECT_EQ(Eval("return Existing.keep .. Existing.f()"), "keptA");

  ASSERT_EQ(Run("Number = 5"), "");
  // A global that holds something other than a table is neither replaced nor reported at
  // construction. The error comes only when something is published into it.
  GlobalTable untouched(L, "Number");
  EXPECT_EQ(Eval("return Number"), "5");
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(RegistrationTest, GlobalTableWithoutNamePublishesGlobals) {
  Registration fn = MakeFunctionEntry("globalA", ReturnA);
  GlobalTable(L, nullptr).Register(fn);
  EXPECT_EQ(Eval("return globalA()"), "A");
}

TEST_F(RegistrationTest, PublishingIntoANonTableRaisesLuasIndexError) {
  ASSERT_EQ(Run("Number = 5"), "");
  // The holder lives here, outside the frames the error skips.
  Registration fn = MakeFunctionEntry("f", ReturnA);
  // Publishing raises a Lua error here, so it runs inside a C function under lua_pcall; raised
  // outside a protected call, it would end in the panic function.
  lua_pushcfunction(L, [](lua_State* S) {
    GlobalTable(S, "Number").Register(*static_cast<Registration*>(lua_touserdata(S, 1)));
    return 0;
  });
  // Light userdata carries only the address, so Lua takes no ownership and the holder stays with
  // the test.
  lua_pushlightuserdata(L, &fn);
  ASSERT_NE(lua_pcall(L, 1, 0, 0), LUA_OK);
  // No "chunk:line:" prefix: Lua adds a position only when the running function is a Lua function,
  // and this one is C.
  EXPECT_STREQ(lua_tostring(L, -1), "attempt to index a number value");
  lua_pop(L, 1);
}

TEST_F(RegistrationTest, RegisterClassBuildsTheMetatableOnce) {
  Registration methods = MakeFunctionEntry("Method", ReturnA);
  RegisterClass(L, "IPCRequest", methods);
  // The metatable sits in the registry under the class name. The global M only lets the script
  // snippets look into it.
  lua_getfield(L, LUA_REGISTRYINDEX, "IPCRequest");
  lua_setglobal(L, "M");
  EXPECT_EQ(Eval("local n = 0 for k, v in pairs(M.__base) do n = n + 1 end return n"), "1");
  EXPECT_EQ(Eval("return tostring(M.__base.IPCRequest)"), "true");
  EXPECT_EQ(Eval("return M.Method()"), "A");

  Registration other = MakeFunctionEntry("Other", ReturnB);
  RegisterClass(L, "IPCRequest", other);
  // The second registration changes nothing: Other is missing, giving "nil", and Method == nil is
  // "false" because the first method is still there.
  EXPECT_EQ(Eval("return tostring(M.Other) .. tostring(M.Method == nil)"), "nilfalse");
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(RegistrationTest, AddBaseClassReplacesANonTableBase) {
  Registration none;
  RegisterClass(L, "Derived", none);
  lua_getfield(L, LUA_REGISTRYINDEX, "Derived");
  lua_pushinteger(L, 7);
  lua_setfield(L, -2, "__base");
  // luaL_ref and lua_setglobal each pop a value, so the metatable is needed twice on the stack.
  lua_pushvalue(L, -1);
  const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
  lua_setglobal(L, "M");
  AddBaseClass(L, ref, "Base");
  EXPECT_EQ(lua_gettop(L), 0);
  // The 7 gives way to a new table that holds just the added base. The mark for Derived, which
  // RegisterClass had set, was lost when 7 overwrote the old table.
  EXPECT_EQ(Eval("return tostring(M.__base.Base) .. tostring(M.__base.Derived)"), "truenil");
  luaL_unref(L, LUA_REGISTRYINDEX, ref);
}

TEST_F(RegistrationTest, RegistryTableTarget) {
  RegistryTable empty;
  EXPECT_FALSE(empty.Push());
  lua_newtable(L);
  lua_pushvalue(L, -1);
  lua_setglobal(L, "Target");
  // luaL_ref pops the table and yields its slot number. The global Target, set from a copy, is how
  // the script reaches the same table.
  RegistryTable target(L, luaL_ref(L, LUA_REGISTRYINDEX));
  Registration fn = MakeFunctionEntry("f", ReturnB);
  target.Register(fn);
  EXPECT_EQ(Eval("return Target.f()"), "B");
  ASSERT_TRUE(target.Push());
  EXPECT_TRUE(lua_istable(L, -1));
  lua_pop(L, 1);
  luaL_unref(L, LUA_REGISTRYINDEX, target.ref);
}

TEST_F(RegistrationTest, ValueEntryPublishesItsValueAndReleasesItsReference) {
  int ref = -1;
  {
    lua_pushstring(L, "payload");
    ValueEntry value(L, "v");
    // Copied out because the slot is examined after the entry is gone.
    ref = value.ref;
    Registration fn = MakeFunctionEntry("f", ReturnA);
    fn.Append(value);
    GlobalTable(L, "T").Register(fn);
    // The same entry is published twice: as the tail of fn's chain into T, and here on its own as
    // a global.
    GlobalTable(L, nullptr).Register(value);
    EXPECT_EQ(lua_gettop(L), 0);
  }
  // What was published outlives the entry, since T and the globals hold the string themselves.
  EXPECT_EQ(Eval("return T.v .. T.f() .. v"), "payloadApayload");
  EXPECT_NE(lua_rawgeti(L, LUA_REGISTRYINDEX, ref), LUA_TSTRING);  // slot released
  lua_pop(L, 1);
}

TEST_F(RegistrationTest, ScriptEntryRedirectsGlobalsIntoTheTarget) {
  const char* chunk = "x = 42 y = tostring(x) print_is_reachable = type(print)";
  Registration script = MakeScriptEntry(chunk, static_cast<uint32_t>(std::strlen(chunk)), "=chunk");
  GlobalTable(L, "T").Register(script);
  // Assignments land in T, so the global x stays nil, while names T lacks, such as tostring and
  // print, are still found among the globals.
  EXPECT_EQ(Eval("return tostring(x) .. ' ' .. T.x .. ' ' .. T.y .. ' ' .. T.print_is_reachable"),
            "nil 42 42 function");
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(Eval("return getmetatable(T) == debug.getregistry()[__script_ref]"), "true");
}

TEST_F(RegistrationTest, ScriptEntryKeepsATargetsOwnMetatable) {
  ASSERT_EQ(Run("T = setmetatable({}, { __index = { inherited = 'own' } })"), "");
  const char* chunk = "seen = inherited; pr = print";
  Registration script = MakeScriptEntry(chunk, static_cast<uint32_t>(std::strlen(chunk)), "=chunk");
  GlobalTable(L, "T").Register(script);
  // The target's own __index answers "inherited" but knows no print, so pr is assigned nil. The
  // shared environment was therefore not put in its place.
  EXPECT_EQ(Eval("return T.seen .. ' ' .. tostring(rawget(T, 'pr'))"), "own nil");
}

TEST_F(RegistrationTest, ScriptEntriesShareOneEnvironment) {
  const char* one = "a = 1";
  const char* two = "b = 2";
  // 5 is the length of "a = 1" and of "b = 2"; the length is passed separately from the text.
  Registration first = MakeScriptEntry(one, 5, "=one");
  Registration second = MakeScriptEntry(two, 5, "=two");
  GlobalTable(L, "A").Register(first);
  // Joins subtype and number, so the later comparison notices a change in either.
  const std::string ref = Eval("return math.type(__script_ref) .. __script_ref");
  GlobalTable(L, "B").Register(second);
  EXPECT_EQ(Eval("return math.type(__script_ref) .. __script_ref"), ref);
  EXPECT_EQ(Eval("return getmetatable(A) == getmetatable(B)"), "true");
}

TEST_F(RegistrationTest, ScriptEntryAsGlobalKeepsTheGlobalEnvironment) {
  const char* chunk = "g = 'global'";
  Registration script = MakeScriptEntry(chunk, static_cast<uint32_t>(std::strlen(chunk)));
  GlobalTable(L, nullptr).Register(script);
  EXPECT_EQ(Eval("return g"), "global");
}

// Failing chunks are reported on the debugger output and the chain goes on.
TEST_F(RegistrationTest, FailingScriptEntriesAreReportedAndTheChainGoesOn) {
  struct Case {
    const char* chunk;
    const char* chunkName;
    const char* report;
  };
  // Without a name Lua quotes the chunk text as [string "..."]; a leading "=" uses the rest as it
  // stands. error() adds a position to string messages only, so 42 and 1.5 come out bare. 2^53 is
  // 9007199254740992, which at 14 significant digits rounds to 9.0071992547410e+15, shown without
  // the trailing zero.
  const Case cases[] = {
      {"x = = 1", nullptr, "[string \"x = = 1\"]:1: unexpected symbol near '='"},
      {"error('boom')", "=named", "named:1: boom"},
      {"error({})", "=named", "(error object is a table value)"},
      {"error(42)", "=named", "42"},
      {"error(1.5)", "=named", "1.5"},
      {"error(2^53)", "=named", "9.007199254741e+15"},
      {"error(nil)", "=named", "(error object is a nil value)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chunk);
    reports.clear();
    Registration bad = MakeScriptEntry(c.chunk, static_cast<uint32_t>(std::strlen(c.chunk)), c.chunkName);
    Registration next = MakeFunctionEntry("after", ReturnA);
    bad.Append(next);
    GlobalTable(L, "T").Register(bad);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], c.report);
    EXPECT_EQ(Eval("return T.after()"), "A");
    EXPECT_EQ(lua_gettop(L), 0);
    // A fresh T for the next case; otherwise the old T.after would satisfy the check even if the
    // chain had stopped.
    ASSERT_EQ(Run("T = nil"), "");
  }
}

// __script_ref is used only when it is an integer naming a registry table;
// anything else gets a new environment.
TEST_F(RegistrationTest, ScriptEnvironmentIgnoresAScriptRefThatNamesNoTable) {
  // In turn: a string, a float that equals an integer, integers whose slots hold no table, and a
  // table in place of a number. Each assignment also overwrites the good reference left by the
  // round before.
  const char* settings[] = {"__script_ref = 'text'", "__script_ref = 3.0", "__script_ref = 999999",
                            "__script_ref = -5", "__script_ref = {}"};
  for (const char* setting : settings) {
    SCOPED_TRACE(setting);
    ASSERT_EQ(Run(setting), "");
    PushScriptEnvironment(L);
    ASSERT_TRUE(lua_istable(L, -1));
    lua_setglobal(L, "Env");
    // The bad value has been replaced by the integer slot of the new environment, whose __index
    // leads to the globals.
    EXPECT_EQ(Eval("return math.type(__script_ref) == 'integer' and "
                   "debug.getregistry()[__script_ref] == Env and Env.__index == _G"),
              "true");
    PushScriptEnvironment(L);  // the same table next time
    lua_getglobal(L, "Env");
    EXPECT_TRUE(lua_rawequal(L, -1, -2));
    lua_pop(L, 2);
  }
}

}  // namespace
