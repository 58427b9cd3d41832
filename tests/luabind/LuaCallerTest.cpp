// Registry references and protected calls of script functions, as the message
// loop makes them: outside any Lua call.
#include "LuaFixture.h"
#include "ProbeClass.h"
#include "luabind/LuaCaller.h"
#include "luabind/LuaRef.h"
#include "luabind/ObjectBinding.h"
#include "luabind/ObjectField.h"

namespace {

// Adds the steps the tests share: delivering a callback to the probe, and making and inspecting
// registry slots.
class LuaCallerTest : public ProbeObjectFixture {
 protected:
  // Delivers a callback as a request does: field look-up, the object as the
  // only argument, a protected call.
  bool Deliver(const char* field) {
    LuaCaller caller(GetObjectField(L, probe, field));
    caller.PushArg(probe);
    return caller.CallFunction();
  }
  // A registry reference to a new table, shared by a fresh LuaRef.
  LuaRef NewTableRef() {
    // luaL_ref pops the new table, so the stack ends as it began and the registry slot is all that
    // keeps the table alive.
    LuaRef ref;
    lua_newtable(L);
    ref.Data()->Reset(L, luaL_ref(L, LUA_REGISTRYINDEX));
    return ref;
  }
  bool SlotHoldsTable(int ref) {
    // A freed slot holds a free-list link or nil, not a table, which is how the tests see a
    // release. The value is popped whatever its type.
    const bool table = lua_rawgeti(L, LUA_REGISTRYINDEX, ref) == LUA_TTABLE;
    lua_pop(L, 1);
    return table;
  }
};

// Even an empty LuaRef has a record of its own with a count of 1, so Data() can be read without a
// null check.
TEST_F(LuaCallerTest, EmptyReferenceIsNullAndMinusOne) {
  LuaRef empty;
  EXPECT_EQ(empty.Data()->L, nullptr);
  EXPECT_EQ(empty.Data()->ref, -1);
  EXPECT_EQ(empty.Data()->count, 1);
  EXPECT_FALSE(empty.Push());
}

TEST_F(LuaCallerTest, CopiesReleaseTheSlotOnceWhenTheLastGoes) {
  // The copies are dropped in three different orders, since the slot must outlive whichever two go
  // first.
  const int orders[][3] = {{0, 1, 2}, {2, 1, 0}, {1, 2, 0}};
  for (const auto& order : orders) {
    std::unique_ptr<LuaRef> copies[3];
    int ref = -1;
    {
      LuaRef original = NewTableRef();
      ref = original.Data()->ref;
      for (auto& copy : copies) copy = std::make_unique<LuaRef>(original);
      // The original and its three copies share one record; the original leaves at the end of this
      // block, and three holders remain.
      EXPECT_EQ(original.Data()->count, 4);
    }
    EXPECT_TRUE(SlotHoldsTable(ref));
    copies[order[0]].reset();
    copies[order[1]].reset();
    EXPECT_TRUE(SlotHoldsTable(ref));
    copies[order[2]].reset();
    EXPECT_FALSE(SlotHoldsTable(ref));
    // Released exactly once: the free list hands the slot out once only.
    lua_newtable(L);
    // Releasing a slot twice would link it to itself in the free list, and both luaL_ref calls
    // would then return the same number.
    const int a = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_newtable(L);
    const int b = luaL_ref(L, LUA_REGISTRYINDEX);
    EXPECT_NE(a, b);
    luaL_unref(L, LUA_REGISTRYINDEX, a);
    luaL_unref(L, LUA_REGISTRYINDEX, b);
  }
}

TEST_F(LuaCallerTest, AssignmentSharesAndSelfAssignmentChangesNothing) {
  LuaRef a = NewTableRef();
  LuaRef b = a;
  const LuaRef& alias = a;
  // The alias refers to a itself, so this is a self-assignment; the next line assigns between two
  // holders of one record. Dropping the old record before taking the new one could free the table
  // in either case.
  a = alias;
  a = b;
  EXPECT_EQ(a.Data(), b.Data());
  EXPECT_EQ(a.Data()->count, 2);
  LuaRef c = NewTableRef();
  const int oldRef = c.Data()->ref;
  // The record of c had a count of 1, so the assignment frees its slot and raises the shared count
  // from 2 to 3.
  c = a;  // c's own record goes
  EXPECT_FALSE(SlotHoldsTable(oldRef));
  EXPECT_EQ(a.Data()->count, 3);
}

TEST_F(LuaCallerTest, ResetWithoutStateChangesNothing) {
  LuaRef ref = NewTableRef();
  const int slot = ref.Data()->ref;
  // With a null state the call is ignored as a whole: the 5 is not stored and the old slot is not
  // released.
  ref.Data()->Reset(nullptr, 5);
  EXPECT_EQ(ref.Data()->ref, slot);
  EXPECT_TRUE(SlotHoldsTable(slot));
}

// Two states given the same history hand out the same reference numbers: a
// release in the wrong state would free the other state's slot.
TEST_F(LuaCallerTest, ResetReleasesTheOldReferenceInItsOwnState) {
  lua_State* other = luaL_newstate();
  ASSERT_NE(other, nullptr);
  LuaRef ref = NewTableRef();
  const int slot = ref.Data()->ref;
  int otherSlot = 0;
  // Fills the second registry until its newest reference has the same number as the slot in L. The
  // assertion after the loop stops the test if the numbers never meet.
  while (otherSlot < slot) {
    lua_newtable(other);
    otherSlot = luaL_ref(other, LUA_REGISTRYINDEX);
  }
  ASSERT_EQ(otherSlot, slot);
  lua_newtable(other);
  // A further slot, so that the reference moved into the record differs from the one that must
  // stay untouched.
  const int moved = luaL_ref(other, LUA_REGISTRYINDEX);

  ref.Data()->Reset(other, moved);
  EXPECT_FALSE(SlotHoldsTable(slot));  // released here
  EXPECT_EQ(lua_rawgeti(other, LUA_REGISTRYINDEX, otherSlot), LUA_TTABLE);  // untouched there
  lua_pop(other, 1);
  EXPECT_EQ(ref.Data()->L, other);
  EXPECT_EQ(ref.Data()->ref, moved);
  // This releases the moved slot while its state is still open. It also leaves the record with L
  // and -1, so the destructor of ref does not touch the closed state.
  ref.Data()->Reset(L, -1);  // back to this state before the other closes
  EXPECT_NE(lua_rawgeti(other, LUA_REGISTRYINDEX, moved), LUA_TTABLE);
  lua_pop(other, 1);
  lua_close(other);
}

TEST_F(LuaCallerTest, FieldComesFromTheObjectThenTheClass) {
  // One function is stored on the object and the other on its metatable, so the two look-ups must
  // take different paths.
  ASSERT_EQ(Run("own = function() end o.OnResponse = own "
                "getmetatable(o).OnTimeout = function() end"),
            "");
  LuaRef own = GetObjectField(L, probe, "OnResponse");
  ASSERT_TRUE(own.Push());
  lua_getglobal(L, "own");
  EXPECT_TRUE(lua_rawequal(L, -1, -2));
  lua_pop(L, 2);
  LuaRef inherited = GetObjectField(L, probe, "OnTimeout");
  ASSERT_TRUE(inherited.Push());
  lua_getglobal(L, "o");
  lua_getmetatable(L, -1);
  lua_getfield(L, -1, "OnTimeout");
  // From the top the stack holds the class field, the metatable, the object and the pushed
  // reference, hence -4 here and four values to pop.
  EXPECT_TRUE(lua_rawequal(L, -1, -4));
  lua_pop(L, 4);

  LuaRef missing = GetObjectField(L, probe, "Nothing");
  // A missing field keeps the state but gets -1, which is LUA_REFNIL, the result of luaL_ref for
  // nil. A null object or name leaves the state null as well, and that difference decides whether
  // a call reports its failure.
  EXPECT_EQ(missing.Data()->L, L);
  EXPECT_EQ(missing.Data()->ref, -1);
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(LuaCallerTest, NullObjectOrNameGivesAnEmptyReferenceAndASilentCall) {
  const LuaRef refs[] = {GetObjectField(L, nullptr, "OnResponse"), GetObjectField(L, probe, nullptr)};
  for (const LuaRef& ref : refs) {
    EXPECT_EQ(ref.Data()->L, nullptr);
    LuaCaller caller(ref);
    caller.PushArg(probe);  // no state: nothing pushed
    // The call fails without a report, unlike a call through a missing field, which has a state
    // and does report.
    EXPECT_FALSE(caller.CallFunction());
  }
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(LuaCallerTest, CallbackGetsTheObjectAsItsOnlyArgument) {
  // The first definition is found on the object. The second clears the object's field and puts the
  // function on the class, so delivery must fall back to it. Both count their varargs, so an extra
  // argument would show up.
  const char* definitions[] = {
      "function o.OnResponse(...) count = select('#', ...) same = (...) == o end",
      "function o:OnResponse() count = 1 same = self == o end "
      "o.OnResponse = nil getmetatable(o).OnResponse = function(...) "
      "count = select('#', ...) same = (...) == o end",
  };
  for (const char* definition : definitions) {
    SCOPED_TRACE(definition);
    ASSERT_EQ(Run(definition), "");
    lua_pushinteger(L, 99);  // the host's own values stay
    EXPECT_TRUE(Deliver("OnResponse"));
    EXPECT_EQ(lua_gettop(L), 1);
    lua_pop(L, 1);
    // The text joins the argument count and the identity check: one argument, and it is the object
    // itself.
    EXPECT_EQ(Eval("return count .. tostring(same)"), "1true");
  }
  EXPECT_TRUE(reports.empty());
}

// Every failure is reported on the debugger output; the stack is left as found.
TEST_F(LuaCallerTest, FailuresAreReportedNotRaised) {
  struct Case {
    const char* setup;
    const char* report;
  };
  // Only a string error raised in Lua code carries a position. The number 7 is reported as bare
  // text, and tables and nil by their type. The table whose __tostring is itself error gets the
  // same report as a plain table, so a failing metamethod adds no second error.
  const Case cases[] = {
      {"o.OnTimeout = nil", "LuaCaller::CallFunction, PushObject fail."},
      {"o.OnTimeout = function() error('late') end", "[string \"o.OnTimeout = function() error('late') end\"]:1: late"},
      {"o.OnTimeout = function() error({}) end", "(error object is a table value)"},
      {"o.OnTimeout = function() error(setmetatable({}, {__tostring = error})) end",
       "(error object is a table value)"},
      {"o.OnTimeout = function() error(7) end", "7"},
      {"o.OnTimeout = function() error() end", "(error object is a nil value)"},
      {"o.OnTimeout = 5", "attempt to call a number value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    ASSERT_EQ(Run(c.setup), "");
    // Cleared for each case, so that exactly one report can be demanded below.
    reports.clear();
    // A value already on the stack shows that a failed call removes its function, argument and
    // error message, but nothing of the host's.
    lua_pushstring(L, "host value");
    EXPECT_FALSE(Deliver("OnTimeout"));
    EXPECT_EQ(lua_gettop(L), 1);
    lua_pop(L, 1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], c.report);
  }
}

TEST_F(LuaCallerTest, NullStateCallerDoesNothing) {
  // The braces matter: with parentheses this line would declare a function instead of a caller.
  LuaCaller caller{LuaRef()};
  caller.PushArg(probe);
  EXPECT_FALSE(caller.CallFunction());
  EXPECT_TRUE(reports.empty());
}

}  // namespace
