// The payload buffers: nested leases apart; capacity kept between sends, and
// what is beyond PayloadLease::kKeptCapacity freed once nothing is pending.
#include "module/PayloadLease.h"
#include "tests/module/ModuleFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr size_t kLarge = 3 << 20;

// The capacity of the outermost buffer, as the next lease finds it.
size_t KeptCapacity() {
  PayloadLease lease;
  EXPECT_EQ(lease.Text(), "");
  return lease.Text().capacity();
}

// A nested lease (a request sent from a finalizer while a payload is written)
// has its own buffer: the outer text is untouched by it, and FreeSpare leaves
// a buffer in use alone.
TEST(PayloadLease, NestedLeasesHaveTheirOwnBuffers) {
  PayloadLease outer;
  outer.Text().assign(kLarge, 'o');
  {
    PayloadLease inner;
    EXPECT_NE(&inner.Text(), &outer.Text());
    EXPECT_EQ(inner.Text(), "");
    inner.Text().assign(100, 'i');
  }  // ends with nothing pending: FreeSpare runs
  PayloadLease::FreeSpare();
  EXPECT_EQ(outer.Text(), std::string(kLarge, 'o'));
}

// With nothing pending, a lease keeps at most kKeptCapacity for the next.
TEST(PayloadLease, IdleBufferKeepsUpToTheCap) {
  struct Case {
    size_t used;
    bool kept;
  };
  const Case cases[] = {{1000, true}, {PayloadLease::kKeptCapacity, true}, {PayloadLease::kKeptCapacity + 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.used);
    const char* block = nullptr;
    {
      PayloadLease lease;
      lease.Text().assign(c.used, 'x');
      block = lease.Text().data();
    }
    PayloadLease next;
    EXPECT_EQ(next.Text(), "");
    EXPECT_EQ(next.Text().capacity() >= c.used, c.kept);
    if (c.kept) {
      EXPECT_EQ(next.Text().data(), block);
    }
  }
}

using PayloadBufferTest = ModuleTest;

// A large payload's buffer is kept while requests are pending, and freed when
// the manager is left with none, however the last one ends, or when the send
// leaves none pending.
TEST_F(PayloadBufferTest, LargeCapacityIsKeptWhileRequestsArePending) {
  struct Case {
    const char* name;
    const char* send;   // the large payload
    bool pending;       // afterwards
    const char* end;    // Lua run afterwards; "respond": the answer comes
  };
  const Case cases[] = {
      {"answered", "assert(r:Request('big', big))", true, "respond"},
      {"aborted", "assert(r:Request('big', big))", true, "r:Abort()"},
      {"collected", "assert(r:Request('big', big))", true, "r = nil; collectgarbage(); collectgarbage()"},
          {"refused", "FakeChannel.refuse(); assert(not r:Request('big', big))", false, ""},
      {"not converted", "assert(not pcall(r.Request, r, 'big', { big, print }))", false, ""},
  };
  ScriptState& s = Load();
  lua_pushcfunction(s.L(), [](lua_State*) -> int {
    FakeChannel::SetNextSendIds({0});
    return 0;
  });
  lua_setglobal(s.L(), "refuse");
  ASSERT_EQ(s.Run("FakeChannel = { refuse = refuse }; big = string.rep('b', 3 << 20)"), "");
  for (const bool otherPending : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (otherPending ? ", another request pending" : ""));
      ASSERT_EQ(s.Run("r = IPC.CreateObject(); other = IPC.CreateObject()"), "");
      if (otherPending) {
        ASSERT_EQ(s.Run("assert(other:Request('other'))"), "");
      }
      ASSERT_EQ(s.Run(c.send), "");
      EXPECT_EQ(Manager().GetPendingCount(), (otherPending ? 1u : 0u) + (c.pending ? 1u : 0u));
      EXPECT_EQ(KeptCapacity() > kLarge, otherPending || c.pending);
      if (std::string(c.end) == "respond") {
        ASSERT_TRUE(Respond(FakeChannel::GetStats().sent.back().id, "1"));
      } else {
        ASSERT_EQ(s.Run(c.end), "");
      }
      EXPECT_EQ(KeptCapacity() > kLarge, otherPending);
      if (otherPending) {
        ASSERT_EQ(s.Run("other:Abort()"), "");
        EXPECT_LE(KeptCapacity(), PayloadLease::kKeptCapacity);
      }
      EXPECT_EQ(Manager().GetPendingCount(), 0u);
    }
  }
}

}  // namespace
