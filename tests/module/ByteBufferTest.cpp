#include "module/ByteBuffer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

struct GrowthCase {
  const char* name;
  uint32_t prefill;         // bytes appended first
  uint32_t append;          // bytes appended second
  uint32_t expectCapacity;  // capacity after both
};

// Capacities after two appends: doubling when the capacity covers the shortfall,
// else 512 plus the shortfall rounded down to 512; an exact fit grows too.
const GrowthCase kGrowth[] = {
    {"small_into_empty", 0, 11, 512},
    {"doubling", 111, 600, 1024},
    {"large_into_empty", 0, 700, 1024},
    {"exact_fit_grows", 500, 12, 1024},
    {"one_short_of_full", 500, 11, 512},
    {"far_beyond_capacity", 11, 5000, 512 + 512 + 4096},
};

void PrintTo(const GrowthCase& c, std::ostream* os) { *os << c.name; }

class ByteBufferGrowth : public ::testing::TestWithParam<GrowthCase> {};

TEST_P(ByteBufferGrowth, CapacityFollowsTheGrowthRule) {
  const GrowthCase& c = GetParam();
  const std::vector<char> bytes(c.prefill + c.append, 'x');
  ByteBuffer buffer;
  if (c.prefill > 0) {
    ASSERT_TRUE(buffer.Append(bytes.data(), c.prefill));
  }
  ASSERT_TRUE(buffer.Append(bytes.data(), c.append));
  EXPECT_EQ(buffer.Capacity(), c.expectCapacity);
  EXPECT_EQ(buffer.Length(), c.prefill + c.append);
}

INSTANTIATE_TEST_SUITE_P(Cases, ByteBufferGrowth, ::testing::ValuesIn(kGrowth),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ByteBuffer, KeepsBytesAndZeroesTheRest) {
  ByteBuffer buffer;
  ASSERT_TRUE(buffer.Append("abc", 3));
  ASSERT_TRUE(buffer.Append("\0de", 3));
  EXPECT_EQ(std::string(buffer.Data(), buffer.Length()), std::string("abc\0de", 6));
  for (uint32_t i = buffer.Length(); i < buffer.Capacity(); ++i) ASSERT_EQ(buffer.Data()[i], 0);
}

TEST(ByteBuffer, AssignReplacesAndZeroesOldBytes) {
  ByteBuffer buffer;
  ASSERT_TRUE(buffer.Assign("hello world", 11));
  ASSERT_TRUE(buffer.Assign("hi", 2));
  EXPECT_EQ(buffer.Length(), 2u);
  EXPECT_STREQ(buffer.Data(), "hi");  // the old tail was zeroed
  EXPECT_EQ(buffer.Data()[5], 0);
}

TEST(ByteBuffer, ReleaseLeavesItEmptyAndUsable) {
  ByteBuffer buffer;
  ASSERT_TRUE(buffer.Assign("hello world", 11));
  buffer.Release();
  EXPECT_EQ(buffer.Data(), nullptr);
  EXPECT_EQ(buffer.Capacity(), 0u);
  EXPECT_EQ(buffer.Length(), 0u);
  ASSERT_TRUE(buffer.Assign("hi", 2));
  EXPECT_EQ(std::string(buffer.Data(), buffer.Capacity()), std::string("hi").append(510, '\0'));
}

TEST(ByteBuffer, RefusedInputLeavesTheBufferEmptyOrUnchanged) {
  ByteBuffer buffer;
  ASSERT_TRUE(buffer.Assign("keep", 4));
  EXPECT_FALSE(buffer.Append(nullptr, 3));
  EXPECT_FALSE(buffer.Append("x", 0));
  EXPECT_FALSE(buffer.Append("x", ByteBuffer::kMaxBytes + 1));
  EXPECT_FALSE(buffer.Append("x", 0xFFFFFFFFu));  // a negative int length
  EXPECT_EQ(buffer.Length(), 4u);
  EXPECT_FALSE(buffer.Assign(nullptr, 0));  // a failed assignment empties
  EXPECT_EQ(buffer.Length(), 0u);
  EXPECT_EQ(buffer.Data()[0], 0);
}

TEST(ByteBuffer, GrowRefusesZeroAndShrinking) {
  ByteBuffer buffer;
  EXPECT_FALSE(buffer.Grow(0));
  ASSERT_TRUE(buffer.Grow(64));
  EXPECT_FALSE(buffer.Grow(32));
  EXPECT_TRUE(buffer.Grow(64));
  EXPECT_EQ(buffer.Capacity(), 64u);
}

// The buffer as the growth rule and the zero invariant define it, the slow
// way: every assignment clears the whole block, every growth zeroes it all.
struct ReferenceBuffer {
  std::string bytes;
  uint32_t capacity = 0;
  void Append(const std::string& more) {
    const int64_t spare = int64_t{capacity} - int64_t(bytes.size()) - int64_t(more.size());
    if (spare <= 0) {
      const uint32_t shortfall = static_cast<uint32_t>(-spare);
      capacity = capacity >= shortfall ? capacity * 2 : capacity + 512 + (shortfall / 512) * 512;
    }
    bytes += more;
  }
};

// Random assignments and appends, large and small, in every order: the bytes,
// the capacity and the zeros beyond the length match the reference each time.
TEST(ByteBuffer, RandomAssignmentsMatchTheReference) {
  std::mt19937 random(20261224);
  std::uniform_int_distribution<uint32_t> sizeClass(0, 3);
  std::uniform_int_distribution<int> letter('a', 'z');
  ByteBuffer buffer;
  ReferenceBuffer reference;
  for (int step = 0; step < 400; ++step) {
    const uint32_t limits[] = {16, 700, 70000, 1100000};
    const uint32_t count = std::uniform_int_distribution<uint32_t>(1, limits[sizeClass(random)])(random);
    const std::string more(count, static_cast<char>(letter(random)));
    if (random() % 3 == 0) {
      ASSERT_TRUE(buffer.Append(more.data(), count));
    } else {
      ASSERT_TRUE(buffer.Assign(more.data(), count));
      reference.bytes.clear();
    }
    reference.Append(more);
    ASSERT_EQ(buffer.Length(), reference.bytes.size()) << "step " << step;
    ASSERT_EQ(buffer.Capacity(), reference.capacity) << "step " << step;
    ASSERT_EQ(std::string(buffer.Data(), buffer.Length()), reference.bytes) << "step " << step;
    const std::string rest(buffer.Data() + buffer.Length(), buffer.Capacity() - buffer.Length());
    ASSERT_EQ(rest, std::string(rest.size(), '\0')) << "step " << step;
    if (reference.bytes.size() > 4000000) {
      ASSERT_TRUE(buffer.Assign("x", 1));
      reference.bytes = "x";
    }
  }
}

}  // namespace
