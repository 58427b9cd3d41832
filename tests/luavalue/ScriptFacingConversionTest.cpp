// Script-facing functions that convert their arguments, written the way the
// module writes them. Every argument error leaves nothing behind: the
// sanitizer build's LeakSanitizer checks each path below.
#include "ConverterFixture.h"
#include "ValueDescription.h"
#include "luabind/ClassRegistration.h"
#include "luabind/KivObject.h"
#include "luabind/ObjectBinding.h"
#include "tests/support/ChunkPosition.h"
#include "value/LuaValueConverter.h"

#include <new>

namespace {

// Keeps what Request stored, so a test can show from C++ that a failed call left the earlier
// values in place.
class Target : public KivObject {
 public:
  Target() : KivObject("Target") {}
  Value lastPayload;  // what the last successful Request handed over
  std::string lastName;
};

// Request(object, name, value): arguments checked 1, 2, 3 in order; the Value
// exists only once every check has passed.
int Request(lua_State* L) {
  void* block = CheckObject(L, 1, "Target");
  // A failed check may jump past C++ destructors, so nothing that owns memory is alive yet; name
  // points into Lua's string, which the argument slot keeps valid.
  const char* name = luaL_checklstring(L, 2, nullptr);
  Value payload = LuaValueConverter(L).ToValue(3);
  // Carries the failure out of the handler, because raising a Lua error inside it could jump out
  // before the exception is disposed of.
  bool outOfMemory = false;
  try {
    // The userdata block holds a pointer to the object, hence the two casts; the downcast relies
    // on the class check of argument 1.
    auto* target = static_cast<Target*>(*static_cast<KivObject**>(block));
    // Copying the name can throw, so it comes before the move: on failure lastPayload keeps its
    // former value.
    target->lastName = name;
    target->lastPayload = std::move(payload);
  } catch (const std::bad_alloc&) {
    outOfMemory = true;
  }
  // luaL_error does not return and may skip payload's destructor, so its memory is released first.
  payload.Reset();
  if (outOfMemory) return luaL_error(L, "not enough memory");
  lua_pushboolean(L, 1);
  return 1;
}

// Echo(value): converts and pushes back a Value it owns.
int Echo(lua_State* L) {
  // Declared outside the block so that copy is destroyed before lua_error raises the message
  // TryPushValue left on top.
  bool pushed = false;
  {
    Value copy = LuaValueConverter(L).ToValue(1);
    pushed = LuaValueConverter(L).TryPushValue(copy);
  }
  return pushed ? 1 : lua_error(L);
}

class ScriptFacingConversionTest : public ConverterFixture {
 protected:
  void SetUp() override {
    ConverterFixture::SetUp();
    Registration none;
    RegisterClass(L, "Target", none);
    target = new Target();
    ASSERT_TRUE(PushObject(L, target));
    lua_setglobal(L, "o");
    lua_register(L, "Request", Request);
    lua_register(L, "Echo", Echo);
  }
  void TearDown() override {
    target->Release();
    ConverterFixture::TearDown();
  }
  Target* target = nullptr;
};

TEST_F(ScriptFacingConversionTest, EachArgumentErrorAtItsPoint) {
  ASSERT_EQ(Run("assert(Request(o, 'first', {kept = {1, 2}}))"), "");
  struct Case {
    const char* call;
    const char* error;
  };
  // Nested type errors carry a stack slot instead of the argument number: with the table at 3, key
  // b and its table take 4 and 5, and index 3 and print take 6 and 7. A bad key is reported at the
  // slot of the table holding it, while cycle, depth and index errors name argument 3.
  const Case cases[] = {
      {"Request(5, 'n', {})", "bad argument #1 to 'Request' (Target expected, got number)"},
      {"Request(io.stdout, 'n', {})", "bad argument #1 to 'Request' (Target expected, got userdata)"},
      {"Request(o, {}, {})", "bad argument #2 to 'Request' (string expected, got table)"},
      {"Request(o, 'n', print)", "bad argument #3 to 'Request' (value or table expected, got function)"},
      {"Request(o, 'n', {long = string.rep('x', 100), b = {1, 2, print}})",
       "bad argument #7 to 'Request' (value or table expected, got function)"},
      {"Request(o, 'n', {a = {b = {[true] = 1}}, s = string.rep('y', 100)})",
       "bad argument #7 to 'Request' (number or string key expected, got boolean)"},
      {"local t = {s = string.rep('z', 100)} t.t = {t} Request(o, 'n', t)",
       "bad argument #3 to 'Request' (table contains itself)"},
      {"local t = {} local r = t for i = 1, 600 do t.s = string.rep('d', 50) t.t = {} t = t.t end "
       "Request(o, 'n', r)",
       "bad argument #3 to 'Request' (table nested too deeply (more than 512 levels))"},
      {"Request(o, 'n', {{'element'}, [0x7fffffff] = 1})", "bad argument #3 to 'Request' (table index 2147483647 too large)"},
      // The key's real value, not its low 32 bits.
      {"Request(o, 'n', {1, [(1 << 32) + 1] = 2})", "bad argument #3 to 'Request' (table index 4294967297 too large)"},
      {"Request(o, 'n', {a = {[2.0^31] = 1}})", "bad argument #3 to 'Request' (table index 2147483648 too large)"},
      {"Request(o, 'n', {[math.maxinteger] = 1})",
       "bad argument #3 to 'Request' (table index 9223372036854775807 too large)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(Run(c.call), ChunkPosition(L, c.call) + c.error);
    // Nothing partly built reached the object.
    EXPECT_EQ(target->lastName, "first");
    EXPECT_EQ(Describe(target->lastPayload), "[|kept=[i:1,i:2]]");
  }
}

TEST_F(ScriptFacingConversionTest, ValuesComeBackThroughAnOwningPush) {
  // The table is checked after Echo has destroyed its Value, so it must hold its own data.
  ASSERT_EQ(Run("local t = Echo({1, 'two', {x = 3.5}}) "
                "assert(t[1] == 1 and t[2] == 'two' and t[3].x == 3.5)"),
            "");
  EXPECT_EQ(Run("Echo(print)"),
            "[string \"Echo(print)\"]:1: bad argument #1 to 'Echo' (value or table expected, got function)");
}

}  // namespace
