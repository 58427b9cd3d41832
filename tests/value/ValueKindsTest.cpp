// Kinds, assignment forms, kind queries and conversions of non-text kinds.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "value/Value.h"

namespace {

// The conversions are called without an argument here, so the checks pin their built-in fallbacks:
// empty text, 0, 0.0 and false.
TEST(ValueKinds, NewValueIsNull) {
  Value v;
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.Type(), ValueType::Null);
  EXPECT_STREQ(v.TypeName(), "null");
  EXPECT_EQ(v.Size(), 0u);
  EXPECT_EQ(v.MemberCount(), 0u);
  EXPECT_EQ(v.AsString(), "");
  EXPECT_EQ(v.AsInt(), 0);
  EXPECT_EQ(v.AsDouble(), 0.0);
  EXPECT_FALSE(v.AsBool());
}

// Each number is spelled out, so inserting or reordering an enumerator fails here even though code
// that uses the names would still compile.
TEST(ValueKinds, KindNumbersAreStable) {
  EXPECT_EQ(static_cast<int>(ValueType::Null), 0);
  EXPECT_EQ(static_cast<int>(ValueType::Boolean), 1);
  EXPECT_EQ(static_cast<int>(ValueType::Integer), 2);
  EXPECT_EQ(static_cast<int>(ValueType::Number), 3);
  EXPECT_EQ(static_cast<int>(ValueType::String), 4);
  EXPECT_EQ(static_cast<int>(ValueType::Array), 5);
  EXPECT_EQ(CodecFormat::Xml, 0);
  EXPECT_EQ(CodecFormat::Json, 1);
}

struct AssignCase {
  const char* name;
  std::function<void(Value&)> assign;
  ValueType type;
  const char* typeName;
  // -99 in this column means that no number could be had and the caller's default came back, so no
  // row may use -99 as a real value.
  int32_t asInt;       // AsInt(-99)
  std::string asText;  // AsString("<none>")
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of the
// struct's raw bytes.
void PrintTo(const AssignCase& c, std::ostream* os) { *os << c.name; }

class ValueAssign : public ::testing::TestWithParam<AssignCase> {};

TEST_P(ValueAssign, StoresKindAndPayload) {
  const AssignCase& c = GetParam();
  // Start from an Array with content: every assignment must release it.
  Value v;
  v.Element(2) = 1;
  v.Member("k") = "x";
  c.assign(v);
  EXPECT_EQ(v.Type(), c.type);
  EXPECT_STREQ(v.TypeName(), c.typeName);
  EXPECT_EQ(v.AsInt(-99), c.asInt);
  EXPECT_EQ(v.AsString("<none>"), c.asText);
  // Both counts must drop to 0 even in the ValueArray row, whose source is an empty Array; a
  // leftover element or member would show here.
  EXPECT_EQ(v.Size(), 0u);
  EXPECT_EQ(v.MemberCount(), 0u);
}

// The byte 0xC8 is 200; as a signed char it is 200 - 256 = -56, and the plain char row expects
// that too, while unsigned char keeps 200. Doubles truncate toward zero, so -2.9 gives -2. The
// explicit length 3 carries the zero byte and the b after it into the string. Row names become
// test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    AllForms, ValueAssign,
    ::testing::Values(
        AssignCase{"BoolTrue", [](Value& v) { v = true; }, ValueType::Boolean, "boolean", -99, "true"},
        AssignCase{"BoolFalse", [](Value& v) { v = false; }, ValueType::Boolean, "boolean", -99, "false"},
        AssignCase{"Int", [](Value& v) { v = int32_t{-7}; }, ValueType::Integer, "integer", -7, "-7"},
        AssignCase{"IntMin", [](Value& v) { v = std::numeric_limits<int32_t>::min(); }, ValueType::Integer,
                   "integer", INT32_MIN, "-2147483648"},
        AssignCase{"CharA", [](Value& v) { v = 'A'; }, ValueType::Integer, "integer", 65, "65"},
        AssignCase{"SignedCharC8", [](Value& v) { v = static_cast<signed char>(0xC8); }, ValueType::Integer,
                   "integer", -56, "-56"},
        AssignCase{"PlainCharC8", [](Value& v) { v = static_cast<char>(0xC8); }, ValueType::Integer, "integer",
                   -56, "-56"},
        AssignCase{"UnsignedChar200", [](Value& v) { v = static_cast<unsigned char>(200); }, ValueType::Integer,
                   "integer", 200, "200"},
        AssignCase{"Float", [](Value& v) { v = 2.5f; }, ValueType::Number, "number", 2, "2.5"},
        AssignCase{"Double", [](Value& v) { v = -2.9; }, ValueType::Number, "number", -2, "-2.9"},
        AssignCase{"CText", [](Value& v) { v = "12"; }, ValueType::String, "string", 12, "12"},
        AssignCase{"CTextNull", [](Value& v) { v = static_cast<const char*>(nullptr); }, ValueType::String,
                   "string", -99, ""},
        AssignCase{"Bytes", [](Value& v) { v = std::string("a\0b", 3); }, ValueType::String, "string", -99,
                   std::string("a\0b", 3)},
        AssignCase{"ValueArray", [](Value& v) { Value a; a.MakeArray(); v = a; }, ValueType::Array, "array",
                   -99, "<none>"},
        AssignCase{"Reset", [](Value& v) { v.Reset(); }, ValueType::Null, "null", -99, "<none>"}),
    [](const ::testing::TestParamInfo<AssignCase>& info) { return std::string(info.param.name); });

TEST(ValueKinds, KindQueries) {
  Value n, b, i, d, s, a;
  b = true;
  i = 1;
  d = 1.5;
  s = "x";
  a.MakeArray();
  struct Row {
    const Value& v;
    bool isNull, isBool, isArray, isStringOrNumber;
  } rows[] = {{n, true, false, false, false}, {b, false, true, false, false}, {i, false, false, false, true},
              {d, false, false, false, true}, {s, false, false, false, true},  {a, false, false, true, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.v.TypeName());
    EXPECT_EQ(r.v.IsNull(), r.isNull);
    EXPECT_EQ(r.v.IsBool(), r.isBool);
    EXPECT_EQ(r.v.IsArray(), r.isArray);
    EXPECT_EQ(r.v.IsStringOrNumber(), r.isStringOrNumber);
  }
  // IsNumeric is narrower than IsStringOrNumber: the String "x" passes that query but fails this
  // one.
  EXPECT_FALSE(n.IsNumeric());
  EXPECT_FALSE(b.IsNumeric());
  EXPECT_TRUE(i.IsNumeric());
  EXPECT_TRUE(d.IsNumeric());
  EXPECT_FALSE(s.IsNumeric());
  EXPECT_FALSE(a.IsNumeric());
}

// A Boolean true does not count as 1: AsDouble(5.0) hands back its default. In the other
// direction, neither 1 nor the text "true" counts as true.
TEST(ValueKinds, BooleanHasNoNumericValueAndOnlyBooleanIsTrue) {
  Value t;
  t = true;
  EXPECT_EQ(t.AsInt(), 0);
  EXPECT_EQ(t.AsDouble(5.0), 5.0);
  Value one;
  one = 1;
  EXPECT_FALSE(one.AsBool());
  Value text;
  text = "true";
  EXPECT_FALSE(text.AsBool());
  EXPECT_TRUE(t.AsBool());
}

TEST(ValueKinds, ArrayConvertsToDefaults) {
  Value a;
  a.Element(0) = 5;
  EXPECT_EQ(a.AsString("dflt"), "dflt");
  EXPECT_EQ(a.AsInt(3), 3);
  EXPECT_EQ(a.AsDouble(1.25), 1.25);
  EXPECT_FALSE(a.AsBool());
}

// A double has 53 significant bits, so it holds any int32_t exactly; a detour through float would
// turn 2147483647 into 2147483648.
TEST(ValueKinds, AsDoubleOfIntegerIsExact) {
  Value v;
  v = -7;
  EXPECT_EQ(v.AsDouble(), -7.0);
  v = std::numeric_limits<int32_t>::max();
  EXPECT_EQ(v.AsDouble(), 2147483647.0);
}

// In C++, converting a double beyond float's range is undefined, so such values must become an
// infinity of the same sign. The last row is FLT_MAX written as a double and must stay finite.
TEST(ValueKinds, AsFloatNarrowsWithoutUndefinedBehaviour) {
  struct Row {
    double in;
    float out;
  } rows[] = {{2.5, 2.5f}, {1e300, HUGE_VALF}, {-1e300, -HUGE_VALF}, {3.4028234663852886e38, FLT_MAX}};
  for (const Row& r : rows) {
    Value v;
    v = r.in;
    EXPECT_EQ(v.AsFloat(), r.out) << r.in;
  }
  Value s;
  s = "0.25";
  EXPECT_EQ(s.AsFloat(), 0.25f);
}

TEST(ValueKinds, SelfAssignmentLeavesEveryKindUnchanged) {
  Value values[6];
  values[1] = true;
  values[2] = 42;
  values[3] = 0.5;
  values[4] = std::string("a\0b", 3);
  values[5].Element(1) = "e";
  values[5].Member("m") = 3;
  for (Value& v : values) {
    const std::string before = v.AsString("<array>");
    const ValueType type = v.Type();
    // The copy's source and target are one object here; releasing the old content before copying
    // would lose it.
    const Value& alias = v;
    v = alias;
    EXPECT_EQ(v.Type(), type);
    EXPECT_EQ(v.AsString("<array>"), before);
  }
  // AsString gives only "<array>" for an Array, so the loop would not notice lost content; these
  // checks look inside it.
  EXPECT_EQ(values[5].Size(), 2u);
  EXPECT_EQ(values[5].GetElement(1).AsString(), "e");
  EXPECT_EQ(values[5].GetMember("m").AsInt(), 3);
}

TEST(ValueKinds, SharedNullIsNull) {
  EXPECT_TRUE(Value::NullValue.IsNull());
  EXPECT_EQ(Value::NullValue.Size(), 0u);
  EXPECT_EQ(Value::NullValue.ElementsBegin(), Value::NullValue.ElementsEnd());
  EXPECT_TRUE(Value::NullValue.MembersBegin() == Value::NullValue.MembersEnd());
}

}  // namespace
