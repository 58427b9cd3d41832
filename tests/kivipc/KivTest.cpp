// The host library stand-in: the destination name comes from KIV_DEST_APP.
#include "tests/kivipc/ScopedEnv.h"

#include "kiv.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Kiv, DestinationNameIsKivDestAppOrNull) {
  {
    ScopedEnv unset("KIV_DEST_APP", nullptr);
    EXPECT_EQ(kivGetDestAppName(), nullptr);
  }
  for (const char* value : {"", "Some App", "x"}) {
    ScopedEnv set("KIV_DEST_APP", value);
    const char* name = kivGetDestAppName();
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name), value);
  }
}

}  // namespace
