// The binding's native entry points in a state whose allocator refuses: they
// fail in C++ terms (an exception, a report) and never raise a Lua error from
// outside a Lua call, which would reach the panic function and abort.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "luabind/LuaRef.h"
#include "luabind/ValueEntry.h"

namespace {

// An allocator that refuses every request to grow while `refusing` is set.
struct Budget {
  bool refusing = false;
};

void* Allocate(void* ud, void* ptr, size_t oldSize, size_t newSize) {
  auto* budget = static_cast<Budget*>(ud);
  if (newSize == 0) {
    std::free(ptr);
    return nullptr;
  }
  if (budget->refusing && (ptr == nullptr || newSize > oldSize)) return nullptr;
  return std::realloc(ptr, newSize);
}

class OutOfMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    L = lua_newstate(Allocate, &budget);
    ASSERT_NE(L, nullptr);
    luaL_openlibs(L);
  }
  void TearDown() override {
    budget.refusing = false;
    lua_close(L);
  }
  Budget budget;
  lua_State* L = nullptr;
};

// Each entry takes one more registry slot; sooner or later the registry must
// grow, which the allocator refuses.
TEST_F(OutOfMemoryTest, ValueEntriesTakeAndReleaseTheirReferencesWithoutRaising) {
  std::vector<std::unique_ptr<ValueEntry>> entries;
  entries.reserve(100000);
  lua_checkstack(L, 4);
  budget.refusing = true;
  bool refused = false;
  while (!refused && entries.size() < 100000) {
    lua_pushboolean(L, 1);
    try {
      entries.push_back(std::make_unique<ValueEntry>(L, "v"));
    } catch (const std::bad_alloc&) {
      refused = true;
    }
    EXPECT_EQ(lua_gettop(L), 0);  // the value is popped either way
  }
  EXPECT_TRUE(refused);
  entries.clear();  // releases every slot while the allocator still refuses
  EXPECT_EQ(lua_gettop(L), 0);
  budget.refusing = false;
  lua_pushboolean(L, 1);
  ValueEntry again(L, "v");
  EXPECT_GT(again.ref, 0);
}

TEST_F(OutOfMemoryTest, RefProtectedGivesNoRefWhenTheRegistryCannotGrow) {
  lua_checkstack(L, 4);
  std::vector<int> refs;
  budget.refusing = true;
  int ref = 0;
  while (refs.size() < 100000) {
    lua_pushboolean(L, 1);
    ref = RefProtected(L);
    if (ref == LUA_NOREF) break;
    refs.push_back(ref);
  }
  EXPECT_EQ(ref, LUA_NOREF);
  EXPECT_EQ(lua_gettop(L), 0);
  for (int r : refs) UnrefProtected(L, r);
}

}  // namespace
