#include <gtest/gtest.h>

// Registered with WILL_FAIL: shows that a failure under wine reaches ctest.
TEST(WineSmoke, FailsOnPurpose) {
  EXPECT_EQ(1 + 1, 3);
}
