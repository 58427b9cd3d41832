// Number <-> text conversions: "%.14g" output, strtod-rule input, truncation.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tests/support/PrintableText.h"
#include "value/Value.h"

namespace {

// Checks how a Value turns numbers into text and text into numbers, through tables of inputs and
// expected results. Three small helpers build a Value from a double, an int32_t or a string by
// assignment, so each table row picks the stored kind explicitly. The format tests read it back
// with AsString, the parameterized parse test with IsNumeric, AsDouble and AsInt, and the last
// test narrows stored doubles with AsInt.
Value Num(double d) {
  Value v;
  v = d;
  return v;
}

Value Int(int32_t i) {
  Value v;
  v = i;
  return v;
}

Value Str(const std::string& s) {
  Value v;
  v = s;
  return v;
}

// Fourteen significant digits hide rounding noise: 0.1 + 0.2 gives "0.3". The exponent form starts
// where the decimal exponent reaches 14 or drops below -4, so 99999999999999 stays plain while
// 1e14 becomes "1e+14", and 0.0001 stays plain while 1e-5 becomes "1e-05".
TEST(ValueFormat, NumbersAndIntegersUsePercentPoint14g) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    Value v;
    const char* text;
  } rows[] = {
      {Int(42), "42"},
      {Int(INT32_MIN), "-2147483648"},
      {Int(INT32_MAX), "2147483647"},
      {Num(3.0), "3"},
      {Num(0.5), "0.5"},
      {Num(0.1 + 0.2), "0.3"},
      {Num(1.0 / 3.0), "0.33333333333333"},
      {Num(123456.789), "123456.789"},
      {Num(99999999999999.0), "99999999999999"},
      {Num(1e14), "1e+14"},
      {Num(1e-5), "1e-05"},
      {Num(2.5e-7), "2.5e-07"},
      {Num(0.0001), "0.0001"},
      {Num(-0.0), "-0"},
      {Num(inf), "inf"},
      {Num(-inf), "-inf"},
      {Num(-1.7976931348623157e308), "-1.7976931348623e+308"},
      {Num(4.9406564584124654e-324), "4.9406564584125e-324"},
  };
  for (const Row& r : rows) EXPECT_EQ(r.v.AsString(), r.text);
}

// An unset Value yields the caller's default, or empty text without one. The three-byte string
// must keep its embedded NUL, hence the explicit lengths.
TEST(ValueFormat, OtherKinds) {
  Value t;
  t = true;
  EXPECT_EQ(t.AsString(), "true");
  Value n;
  EXPECT_EQ(n.AsString(), "");
  EXPECT_EQ(n.AsString("d"), "d");
  EXPECT_EQ(Str(std::string("a\0b", 3)).AsString("d"), std::string("a\0b", 3));
}

// A rejected text must give back the defaults passed in, so its row holds -1 and 7.
struct ParseRow {
  std::string text;
  bool accepted;
  double asDouble;  // AsDouble(-1.0)
  int32_t asInt;    // AsInt(7)
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in ParseRow's namespace.
void PrintTo(const ParseRow& r, std::ostream* os) { *os << PrintableText(r.text); }

class ValueParseNumber : public ::testing::TestWithParam<ParseRow> {};

TEST_P(ValueParseNumber, FollowsStrtodOnTheWholeText) {
  const ParseRow& r = GetParam();
  const Value v = Str(r.text);
  EXPECT_EQ(v.IsNumeric(), r.accepted);
  // NaN compares unequal to itself, so EXPECT_EQ could not check it.
  if (std::isnan(r.asDouble)) {
    EXPECT_TRUE(std::isnan(v.AsDouble(-1.0)));
  } else {
    EXPECT_EQ(v.AsDouble(-1.0), r.asDouble);
  }
  EXPECT_EQ(v.AsInt(7), r.asInt);
}

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Parsing stops at a NUL: "12\0ab" reads as 12, while a leading NUL leaves no number. That literal
// is split because "\012" would be one octal escape. Names use the index since the texts hold
// characters a test name may not.
INSTANTIATE_TEST_SUITE_P(
    Table, ValueParseNumber,
    ::testing::Values(ParseRow{"42", true, 42, 42}, ParseRow{" \t42\t ", true, 42, 42},
                      ParseRow{"\n\v\f\r42\n\v\f\r", true, 42, 42}, ParseRow{"42abc", false, -1, 7},
                      ParseRow{"4 2", false, -1, 7}, ParseRow{"", false, -1, 7}, ParseRow{"   ", false, -1, 7},
                      ParseRow{"abc", false, -1, 7}, ParseRow{"0x1F", true, 31, 31}, ParseRow{"0x1.8p1", true, 3, 3},
                      ParseRow{"1e3", true, 1000, 1000}, ParseRow{"-2.5", true, -2.5, -2},
                      ParseRow{"+7", true, 7, 7}, ParseRow{"3.9", true, 3.9, 3}, ParseRow{".5", true, 0.5, 0},
                      ParseRow{"1e999", true, kInf, INT32_MIN}, ParseRow{"-1e999", true, -kInf, INT32_MIN},
                      ParseRow{"1e-999", true, 0, 0}, ParseRow{"inf", true, kInf, INT32_MIN},
                      ParseRow{"nan", true, kNaN, INT32_MIN}, ParseRow{std::string("12\0ab", 5), true, 12, 12},
                      ParseRow{std::string("\0" "12", 3), false, -1, 7}, ParseRow{"1e10", true, 1e10, INT32_MIN},
                      ParseRow{"2147483647", true, 2147483647.0, INT32_MAX},
                      ParseRow{"2147483647.9", true, 2147483647.9, INT32_MAX},
                      ParseRow{"2147483648", true, 2147483648.0, INT32_MIN},
                      ParseRow{"-2147483648.9", true, -2147483648.9, INT32_MIN},
                      ParseRow{"-2147483649", true, -2147483649.0, INT32_MIN}, ParseRow{"- 1", false, -1, 7},
                      ParseRow{"1.5.", false, -1, 7}),
    [](const ::testing::TestParamInfo<ParseRow>& info) { return "Row" + std::to_string(info.index); });

// The range applies after truncation: 2147483647.5 becomes INT32_MAX, but 2147483648.0 no longer
// fits and gives INT32_MIN.
TEST(ValueTruncation, NumbersTruncateTowardZeroOrGiveTheLowestInteger) {
  struct Row {
    double in;
    int32_t out;
  } rows[] = {{2.9, 2},
              {-2.9, -2},
              {-0.5, 0},
              {3e10, INT32_MIN},
              {-3e10, INT32_MIN},
              {2147483647.5, INT32_MAX},
              {2147483648.0, INT32_MIN},
              {-2147483648.0, INT32_MIN},
              {-2147483648.99, INT32_MIN},
              {-2147483647.99, -2147483647},
              {kInf, INT32_MIN},
              {-kInf, INT32_MIN},
              {kNaN, INT32_MIN},
              {std::numeric_limits<double>::max(), INT32_MIN}};
  // The default 5 must not appear, even for NaN or infinity, because the Value does hold a number.
  for (const Row& r : rows) EXPECT_EQ(Num(r.in).AsInt(5), r.out) << r.in;
}

}  // namespace
