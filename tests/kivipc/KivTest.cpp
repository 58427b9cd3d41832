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
#if defined(_WIN32)
  // Windows has no empty environment variables: setting one to "" removes it.
  const char* const values[] = {"Some App", "x"};
#else
  const char* const values[] = {"", "Some App", "x"};
#endif
  for (const char* value : values) {
    ScopedEnv set("KIV_DEST_APP", value);
    const char* name = kivGetDestAppName();
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name), value);
  }
}

}  // namespace
