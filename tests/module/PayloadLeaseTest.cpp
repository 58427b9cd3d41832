#include "module/PayloadLease.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A nested lease (a request sent from a finalizer while a payload is written)
// has its own buffer: the outer text is untouched by it.
TEST(PayloadLease, NestedLeasesHaveTheirOwnBuffers) {
  PayloadLease outer;
  outer.Text() = "outer text";
  {
    PayloadLease inner;
    EXPECT_NE(&inner.Text(), &outer.Text());
    EXPECT_EQ(inner.Text(), "");
    inner.Text().assign(100, 'i');
  }
  EXPECT_EQ(outer.Text(), "outer text");
}

// Each lease starts empty; the capacity of the last one is kept up to
// kKeptCapacity, so that a size sent before grows nothing, and more is freed.
TEST(PayloadLease, CapacityIsKeptUpToTheCap) {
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

}  // namespace
