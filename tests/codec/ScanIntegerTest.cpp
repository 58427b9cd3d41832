// XmlCodec::ScanInteger: the strict integer scan that types XML texts.

#include <gtest/gtest.h>

#include <string>

#include "codec/XmlCodec.h"
#include "tests/support/PrintableText.h"

namespace {

// A table drives the scan, each row running as its own test: the result must match and, for an
// accepted row, the value too. A second test covers what the output holds after a null and an
// empty text.
struct ScanCase {
  const char* text;
  bool accepted;
  int32_t value;  // checked when accepted
};

// GoogleTest finds this by argument-dependent lookup when it prints a row; the null row gets a
// fixed text instead of going through PrintableText.
void PrintTo(const ScanCase& c, std::ostream* os) { *os << (c.text ? PrintableText(c.text) : "(null)"); }

class ScanInteger : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanInteger, AcceptsExactlyOne32BitInteger) {
  const ScanCase& c = GetParam();
  // No row expects 12345, so an accepted scan that left out unwritten would fail.
  int32_t out = 12345;
  EXPECT_EQ(XmlCodec::ScanInteger(c.text, out), c.accepted);
  if (c.accepted) {
    EXPECT_EQ(out, c.value);
  }
}

// The range is symmetric: -2147483647 passes, but -2147483648 is refused although it fits an
// int32_t. A sign or prefix without digits and a text of blanks read as 0, while the empty text is
// refused.
INSTANTIATE_TEST_SUITE_P(
    Table, ScanInteger,
    ::testing::Values(ScanCase{"42", true, 42}, ScanCase{"  42 \t\n", true, 42}, ScanCase{"-0x1F", true, -31},
                      ScanCase{"+0X1f", true, 31}, ScanCase{"007", true, 7}, ScanCase{"2147483647", true, INT32_MAX},
                      ScanCase{"-2147483647", true, -INT32_MAX}, ScanCase{"0x7FFFFFFF", true, INT32_MAX},
                      ScanCase{"0x07FFFFFFF", true, INT32_MAX}, ScanCase{"000000000002147483647", true, INT32_MAX},
                      ScanCase{"2147483648", false, 0}, ScanCase{"-2147483648", false, 0},
                      ScanCase{"0x80000000", false, 0}, ScanCase{"4294967296", false, 0},
                      ScanCase{"99999999999999999999", false, 0}, ScanCase{"0x100000000", false, 0},
                      ScanCase{"12abc", false, 0}, ScanCase{"1.5", false, 0}, ScanCase{"true", false, 0},
                      ScanCase{"1 2", false, 0}, ScanCase{"- 5", false, 0}, ScanCase{"+-5", false, 0},
                      ScanCase{"0x1G", false, 0}, ScanCase{"0x", true, 0}, ScanCase{"   ", true, 0},
                      ScanCase{"-", true, 0}, ScanCase{"+", true, 0}, ScanCase{"", false, 0},
                      ScanCase{nullptr, false, 0}, ScanCase{"\xC8", false, 0}),
    [](const ::testing::TestParamInfo<ScanCase>& info) { return "Row" + std::to_string(info.index); });

TEST(ScanIntegerOutput, IsZeroedFirst) {
  int32_t out = 99;
  EXPECT_FALSE(XmlCodec::ScanInteger(nullptr, out));
  EXPECT_EQ(out, 0);
  // Set again, because the first call has already left 0 here.
  out = 99;
  EXPECT_FALSE(XmlCodec::ScanInteger("", out));
  EXPECT_EQ(out, 0);
}

}  // namespace
