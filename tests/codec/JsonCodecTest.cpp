// JSON mapping in both directions.

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "codec/JsonCodec.h"

namespace {

// Checks the mapping between Value and JSON through the shared JsonCodec instance. A table of
// SerializeCase rows drives the writing tests, each row building a value and giving the exact text
// expected, spaces included. The parse tests then cover types, refused texts, wide integers and
// buffers without a terminator. The final tests go both ways and pin down where the mapping is not
// symmetric, such as elements that come back as members.
const JsonCodec& Json() { return JsonCodec::Instance(); }

// `make` is a function so that the value is built inside the running test and not while the table
// is set up. `name` becomes part of the test's name, so it has to be unique and made of characters
// GoogleTest accepts there.
struct SerializeCase {
  const char* name;
  std::function<Value()> make;
  const char* json;
};

// GoogleTest finds this overload by argument lookup and uses it to show a failing row by name.
void PrintTo(const SerializeCase& c, std::ostream* os) { *os << c.name; }

class JsonSerialize : public ::testing::TestWithParam<SerializeCase> {};

TEST_P(JsonSerialize, WritesJsonCsSpacedLayout) {
  EXPECT_EQ(Json().Serialize(GetParam().make()), GetParam().json);
}

// Wraps the number in a one-element array, so a NaN shows as "[ null ]"; at the top level it would
// give the empty text.
Value Num(double d) {
  Value v;
  v.Element(0) = d;
  return v;
}

const double kInf = std::numeric_limits<double>::infinity();

// The near-integer rows fit truncation toward zero followed by a closeness test: 2.0000004 is
// 0.0000004 from 2 and is written as 2, while 2.9999999 truncates to 2, is far from it and stays a
// double. A whole number outside the 32-bit range, such as 3e9, also stays a double.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonSerialize,
    ::testing::Values(
        SerializeCase{"Null", [] { return Value(); }, ""},
        SerializeCase{"OnlyNullElement", [] { Value v; v.Element(0); return v; }, "[ null ]"},
        SerializeCase{"EmptyArrayIsEmptyObject", [] { Value v; v.MakeArray(); return v; }, "{ }"},
        SerializeCase{"TopLevelScalar", [] { Value v; v = true; return v; }, "true"},
        SerializeCase{"TopLevelString", [] { Value v; v = "a/\"b\""; return v; }, "\"a\\/\\\"b\\\"\""},
        SerializeCase{"StringStopsAtNul", [] { Value v; v = std::string("ab\0cd", 5); return v; }, "\"ab\""},
        SerializeCase{"Elements", [] { Value v; v.Element(0) = 1; v.Element(1) = 2; v.Element(2) = 3; return v; },
                      "[ 1, 2, 3 ]"},
        SerializeCase{"MembersThenElements",
                      [] {
                        // A value with both kinds of children becomes an object: members first,
                        // then the elements under their indexes as keys.
                        Value v;
                        v.Element(0) = 10;
                        v.Element(1) = 20;
                        v.Member("x") = 1;
                        return v;
                      },
                      "{ \"x\": 1, \"0\": 10, \"1\": 20 }"},
        SerializeCase{"ElementReplacesNumericMember",
                      [] {
                        // Element 0 and the member "0" claim the same key. The element wins and
                        // the member's value does not appear in the text.
                        Value v;
                        v.Element(0) = "element";
                        v.Member("0") = "member";
                        return v;
                      },
                      "{ \"0\": \"element\" }"},
        SerializeCase{"MembersInByteOrder",
                      [] {
                        // Inserted out of order on purpose. "B" is byte 0x42 and sorts before "a"
                        // at 0x61, so the order is neither that of insertion nor alphabetical
                        // without regard to case.
                        Value v;
                        v.Member("b") = 1;
                        v.Member("B") = 2;
                        v.Member("a") = 3;
                        return v;
                      },
                      "{ \"B\": 2, \"a\": 3, \"b\": 1 }"},
        SerializeCase{"NestedNullMember", [] { Value v; v.Member("a"); v.Member("b").MakeArray(); return v; },
                      "{ \"a\": null, \"b\": { } }"},
        SerializeCase{"WholeNumberIsInteger", [] { return Num(5.0); }, "[ 5 ]"},
        SerializeCase{"HalfStaysDouble", [] { return Num(0.5); }, "[ 0.5 ]"},
        SerializeCase{"NearIntegerAbove", [] { return Num(2.0000004); }, "[ 2 ]"},
        SerializeCase{"NearIntegerBelowZero", [] { return Num(-2.0000004); }, "[ -2 ]"},
        SerializeCase{"TinyNegativeIsZero", [] { return Num(-0.0000001); }, "[ 0 ]"},
        SerializeCase{"BelowNextIntegerStaysDouble", [] { return Num(2.9999999); }, "[ 2.9999999000000002 ]"},
        SerializeCase{"Beyond32BitsStaysDouble", [] { return Num(3e9); }, "[ 3000000000.0 ]"},
        SerializeCase{"NaNIsNull", [] { return Num(std::nan("")); }, "[ null ]"},
        SerializeCase{"InfinityIsNull", [] { return Num(kInf); }, "[ null ]"},
        SerializeCase{"NegInfinityMemberIsNull", [] { Value v; v.Member("x") = -kInf; return v; },
                      "{ \"x\": null }"},
        SerializeCase{"TopLevelNaNIsEmpty", [] { Value v; v = std::nan(""); return v; }, ""},
        SerializeCase{"IntegerLimits",
                      [] {
                        Value v;
                        v.Element(0) = INT32_MIN;
                        v.Element(1) = INT32_MAX;
                        return v;
                      },
                      "[ -2147483648, 2147483647 ]"}),
    [](const ::testing::TestParamInfo<SerializeCase>& info) { return std::string(info.param.name); });

TEST(JsonParse, ContainersAndScalars) {
  Value v = Json().Parse("{\"a\":[1,2],\"b\":2.5,\"c\":\"s\",\"d\":true,\"e\":null,\"0\":7}");
  ASSERT_TRUE(v.IsArray());
  // The input is an object, so all six keys count as members, "0" included, and there are no
  // elements.
  EXPECT_EQ(v.Size(), 0u);
  EXPECT_EQ(v.MemberCount(), 6u);
  const Value& a = v.GetMember("a");
  ASSERT_TRUE(a.IsArray());
  EXPECT_EQ(a.Size(), 2u);
  EXPECT_EQ(a.MemberCount(), 0u);
  EXPECT_EQ(a.ElementsBegin()[1].Type(), ValueType::Integer);
  EXPECT_EQ(a.ElementsBegin()[1].AsInt(), 2);
  EXPECT_EQ(v.GetMember("b").Type(), ValueType::Number);
  EXPECT_EQ(v.GetMember("b").AsDouble(), 2.5);
  EXPECT_EQ(v.GetMember("c").AsString(), "s");
  EXPECT_TRUE(v.GetMember("d").AsBool());
  EXPECT_TRUE(v.GetMember("e").IsNull());
  EXPECT_EQ(v.GetMember("0").AsInt(), 7);  // a numeric key stays a member
  EXPECT_EQ(v.Size(), 0u);
}

TEST(JsonParse, NullResults) {
  // Empty containers and a literal null give the same result as broken text, so a Null result
  // alone does not tell a caller that the text was malformed.
  for (const char* text : {"", "{}", "[]", "null", "{", "[1,", "\"abc", "nonsense", "{\"a\" 1}", "  "}) {
    EXPECT_TRUE(Json().Parse(text).IsNull()) << text;
  }
}

TEST(JsonParse, EdgeCases) {
  // The string is cut at the escaped NUL, matching the StringStopsAtNul row on the writing side.
  EXPECT_EQ(Json().Parse("\"ab\\u0000cd\"").AsString(), "ab");
  // Only the first complete value is read; what follows it is ignored, even when it is not valid
  // JSON.
  EXPECT_EQ(Json().Parse("[1] trailing {").Size(), 1u);
  // The explicit length of 9 keeps the NUL and the second array in the string; without it the
  // constructor would stop after "[1]" and the case would test nothing new.
  EXPECT_EQ(Json().Parse(std::string("[1]\0[2,3]", 9)).Size(), 1u);
  EXPECT_EQ(Json().Parse("[null]").Size(), 1u);
  // Empty children keep their places in the outer array, though each one reads as Null.
  EXPECT_EQ(Json().Parse("[[], {}]").Size(), 2u);
  EXPECT_TRUE(Json().Parse("[[], {}]").ElementsBegin()[0].IsNull());
  EXPECT_EQ(Json().Parse("5.0").Type(), ValueType::Number);
}

// Integers inside the 32-bit range are Integers; wider ones Numbers of their value.
TEST(JsonParse, WideIntegersKeepTheirValue) {
  // `type` describes the outermost value, while `value` is the number itself, which in the
  // bracketed row sits inside the array.
  struct Case {
    const char* text;
    ValueType type;
    double value;
  };
  const Case cases[] = {
      {"2147483647", ValueType::Integer, 2147483647.0},
      {"-2147483648", ValueType::Integer, -2147483648.0},
      {"2147483648", ValueType::Number, 2147483648.0},
      {"-2147483649", ValueType::Number, -2147483649.0},
      {"1700000000000", ValueType::Number, 1700000000000.0},
      {"[ 4294967296 ]", ValueType::Array, 4294967296.0},
      {"-9999999999", ValueType::Number, -9999999999.0},
      {"9007199254740993", ValueType::Number, 9007199254740992.0},  // nearest double
      {"9223372036854775807", ValueType::Number, 9223372036854775807.0},
      {"-9223372036854775808", ValueType::Number, -9223372036854775808.0},
      {"18446744073709551615", ValueType::Number, 18446744073709551615.0},  // json-c keeps it unsigned
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Value parsed = Json().Parse(c.text);
    ASSERT_EQ(parsed.Type(), c.type);
    // For the array row the first element is checked instead, and it has to be a Number because
    // 4294967296 does not fit in 32 bits.
    const Value& number = parsed.IsArray() ? parsed.ElementsBegin()[0] : parsed;
    EXPECT_EQ(number.Type(), parsed.IsArray() ? ValueType::Number : c.type);
    EXPECT_EQ(number.AsDouble(), c.value);
  }
}

TEST(JsonParse, BufferNeedNotBeTerminated) {
  // There is no NUL after the data, so the length argument alone marks the end.
  const char buffer[] = {'[', '1', ',', '2', ']', 'x', 'x'};
  EXPECT_EQ(Json().ParseBuffer(buffer, 5).Size(), 2u);
  EXPECT_TRUE(Json().ParseBuffer(buffer, 4).IsNull());  // ends inside the array
  EXPECT_TRUE(Json().ParseBuffer(buffer, 0).IsNull());
  EXPECT_TRUE(Json().ParseBuffer(buffer, -1).IsNull());  // not "read to the NUL"
  EXPECT_TRUE(Json().ParseBuffer(buffer, INT32_MIN).IsNull());
  EXPECT_TRUE(Json().ParseBuffer(nullptr, 10).IsNull());
}

TEST(JsonRoundTrip, MappingAsDescribed) {
  Value v;
  v.Element(0) = 10;
  v.Element(1) = 20;
  v.Member("x") = 1;
  // The text is { "x": 1, "0": 10, "1": 20 }, so the two elements return as members "0" and "1",
  // giving three members and no elements.
  Value back = Json().Parse(Json().Serialize(v));
  EXPECT_EQ(back.Size(), 0u);
  EXPECT_EQ(back.MemberCount(), 3u);
  EXPECT_EQ(back.GetMember("0").AsInt(), 10);
  EXPECT_EQ(back.GetMember("1").AsInt(), 20);

  Value list;
  // Without members the value is written as a JSON array, so here the elements do come back as
  // elements.
  for (int i = 0; i < 3; ++i) list.Element(static_cast<uint32_t>(i)) = i + 1;
  Value listBack = Json().Parse(Json().Serialize(list));
  EXPECT_EQ(listBack.Size(), 3u);
  EXPECT_EQ(listBack.ElementsBegin()[2].AsInt(), 3);

  Value five;
  // Written as "5", with no fraction, so the type changes from Number to Integer while the value
  // is kept.
  five = 5.0;
  EXPECT_EQ(Json().Parse(Json().Serialize(five)).Type(), ValueType::Integer);
}

TEST(JsonTree, ToJsonAndFromJsonShareTheMapping) {
  Value v;
  // Assigning element 1 first leaves element 0 as Null, which appears as the leading null in the
  // expected text.
  v.Member("k").Element(1) = "s";
  json_object* tree = Json().ToJson(v);
  ASSERT_NE(tree, nullptr);
  EXPECT_STREQ(json_object_to_json_string(tree), "{ \"k\": [ null, \"s\" ] }");
  Value back = Json().FromJson(tree);
  // The caller owns the tree that ToJson returns and releases it here. `back` is read afterwards,
  // so it must not depend on the tree.
  json_object_put(tree);
  EXPECT_EQ(back.GetMember("k").Size(), 2u);
  // json-c represents JSON null as a null pointer, so Null maps to nullptr in both directions.
  EXPECT_EQ(Json().ToJson(Value()), nullptr);
  EXPECT_TRUE(Json().FromJson(nullptr).IsNull());
}

}  // namespace
