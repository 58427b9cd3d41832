// XML mapping in both directions, through the kivXML library.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "codec/JsonCodec.h"
#include "codec/XmlCodec.h"

namespace {

// Tests the XML mapping in three steps: Values written as documents, documents read into Values,
// and both combined in a round trip. Two tables carry most of the rules, one row per rule, and
// each row's name becomes its test name. Parsed Values are compared by their JSON text, which
// shows structure and type at once, so the number 5 and the string 5 differ. The last test works
// on a bare kivXML tag, below the level of whole documents.
const XmlCodec& Xml() { return XmlCodec::Instance(); }

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// A compact view of a parsed Value for comparisons.
std::string AsJson(const Value& v) { return JsonCodec::Instance().Serialize(v); }

// The Value comes from a function, so it is built when its test runs rather than when the table is
// set up. The name must be unique and made of letters, digits or underscores, because GoogleTest
// uses it as part of the test name.
struct SerializeCase {
  const char* name;
  std::function<Value()> make;
  std::string xml;  // without the declaration; empty: the empty text
};

void PrintTo(const SerializeCase& c, std::ostream* os) { *os << c.name; }

class XmlSerialize : public ::testing::TestWithParam<SerializeCase> {};

TEST_P(XmlSerialize, WritesTheMapping) {
  const SerializeCase& c = GetParam();
  // A Value that cannot be written yields no declaration either, so kDecl is put only before rows
  // that expect a document.
  EXPECT_EQ(Xml().Serialize(c.make()), c.xml.empty() ? "" : kDecl + c.xml);
}

// Builds the one shape that can be written, a Value whose single member is the root tag r, and
// hands fill a reference to that member.
Value Doc(const std::function<void(Value&)>& fill) {
  Value v;
  fill(v.Member("r"));
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Table, XmlSerialize,
    ::testing::Values(
        SerializeCase{"SubTagsInKeyOrder",
                      [] {
                        return Doc([](Value& r) {
                          r.Member("b") = 2;
                          r.Member("a") = "text";
                        });
                      },
                      "<r><a>text</a><b>2</b></r>"},
        SerializeCase{"ListAsSiblings",
                      [] {
                        return Doc([](Value& r) {
                          Value& l = r.Member("l");
                          for (int i = 0; i < 3; ++i) l.Element(static_cast<uint32_t>(i)) = i + 1;
                          // Elements win over members in a sub-tag: l has three elements and this
                          // member, and only the elements are written, each as its own l tag.
                          l.Member("dropped") = 9;
                        });
                      },
                      "<r><l>1</l><l>2</l><l>3</l></r>"},
        SerializeCase{"EmptyArrayAndNullAreEmptyTags",
                      [] {
                        return Doc([](Value& r) {
                          r.Member("e").MakeArray();
                          // Naming the member is enough to create it; it stays Null and is written
                          // as an empty tag.
                          r.Member("n");
                        });
                      },
                      "<r><e/><n/></r>"},
        SerializeCase{"ElementListOfListIsEmpty",
                      [] { return Doc([](Value& r) { r.Member("l").Element(0).Element(0) = 5; }); }, "<r><l/></r>"},
        SerializeCase{"ElementsOfTheFilledValueAreNotWritten",
                      [] {
                        return Doc([](Value& r) {
                          r.Member("m") = 1;
                          // The opposite of a list in a sub-tag: r itself is the tag being filled,
                          // so its members are written and its elements are left out.
                          r.Element(0) = 2;
                        });
                      },
                      "<r><m>1</m></r>"},
        SerializeCase{"ScalarTexts",
                      [] {
                        return Doc([](Value& r) {
                          r.Member("b") = true;
                          r.Member("d") = 2.5;
                          // Written without a fraction, so it reads back as the integer 3, while
                          // 2.5 comes back as a string.
                          r.Member("i") = 3.0;
                        });
                      },
                      "<r><b>true</b><d>2.5</d><i>3</i></r>"},
        SerializeCase{"TextIsEscaped", [] { return Doc([](Value& r) { r = "<a href=\"x\">&amp;</a>]]>\r"; }); },
                      "<r>&lt;a href=\"x\"&gt;&amp;amp;&lt;/a&gt;]]&gt;&#13;</r>"},
        SerializeCase{"EmptyRoot", [] { return Doc([](Value&) {}); }, "<r/>"},
        SerializeCase{"Null", [] { return Value(); }, ""},
        SerializeCase{"String", [] { Value v; v = "r"; return v; }, ""},
        SerializeCase{"TwoMembers",
                      [] {
                        Value v;
                        v.Member("a");
                        // A second member would need a second root tag, which XML does not allow.
                        v.Member("b");
                        return v;
                      },
                      ""},
        SerializeCase{"MemberAndElement",
                      [] {
                        Value v;
                        v.Member("a");
                        // One element beside the single member is enough to make the Value
                        // unwritable, even though both are Null.
                        v.Element(0);
                        return v;
                      },
                      ""},
        // Data never becomes markup: names that are not XML names, and texts
        // XML cannot carry, make the whole document unwritable.
        SerializeCase{"RootNameWithMarkup", [] { Value v; v.Member("r><x"); return v; }, ""},
        SerializeCase{"EmptyRootName", [] { Value v; v.Member(""); return v; }, ""},
        SerializeCase{"SubTagNameWithSpace", [] { return Doc([](Value& r) { r.Member("a b") = 1; }); }, ""},
        SerializeCase{"SubTagNameStartsWithDigit", [] { return Doc([](Value& r) { r.Member("0") = 1; }); }, ""},
        SerializeCase{"ControlCharacterInText", [] { return Doc([](Value& r) { r = "a\x01"; }); }, ""},
        SerializeCase{"InvalidUtf8InText", [] { return Doc([](Value& r) { r = "\xC8("; }); }, ""},
        SerializeCase{"Utf8Text", [] { return Doc([](Value& r) { r = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"; }); },
                      "<r>\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80</r>"},
        SerializeCase{"PrefixedName", [] { return Doc([](Value& r) { r.Member("a:b") = 1; }); },
                      "<r><a:b>1</a:b></r>"}),
    [](const ::testing::TestParamInfo<SerializeCase>& info) { return std::string(info.param.name); });

struct ParseCase {
  const char* name;
  const char* xml;
  const char* json;  // the parsed Value as JSON text
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class XmlParse : public ::testing::TestWithParam<ParseCase> {};

// Each row goes through both entry points, the terminated text and the buffer with a length, which
// must agree.
TEST_P(XmlParse, ReadsTheMapping) {
  const ParseCase& c = GetParam();
  EXPECT_EQ(AsJson(Xml().Parse(c.xml)), c.json);
  const std::string text = c.xml;
  EXPECT_EQ(AsJson(Xml().ParseBuffer(text.data(), static_cast<int32_t>(text.size()))), c.json);
}

// Attributes are taken before sub-tags and share their names, so a="1" followed by an a tag
// holding 2 gives the list 1, 2. A Null is replaced by the next tag of its name, but a Null that
// comes later is appended: an empty a before 7 gives 7, after it 7, null. Text becomes a number
// only where ScanInteger accepts it, so 2147483648 stays a string and a single blank becomes 0. A
// DOCTYPE refuses the document, even one that declares nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, XmlParse,
    ::testing::Values(
        ParseCase{"AttributeBecomesMemberTextDropped", "<r x=\"5\">ignored</r>", "{ \"r\": { \"x\": 5 } }"},
        ParseCase{"RepeatedSubTags", "<r><a>1</a><b>2</b><a>3</a></r>", "{ \"r\": { \"a\": [ 1, 3 ], \"b\": 2 } }"},
        ParseCase{"AttributeThenSubTag", "<r a=\"1\"><a>2</a></r>", "{ \"r\": { \"a\": [ 1, 2 ] } }"},
        ParseCase{"EmptyThenFilled", "<r><a/><a>7</a></r>", "{ \"r\": { \"a\": 7 } }"},
        ParseCase{"FilledThenEmpty", "<r><a>7</a><a/></r>", "{ \"r\": { \"a\": [ 7, null ] } }"},
        ParseCase{"EmptyRoot", "<r/>", "{ \"r\": null }"},
        ParseCase{"RepeatedStructures", "<r><p><x>1</x></p><p><y>2</y></p><p><x>3</x></p></r>",
                  "{ \"r\": { \"p\": [ { \"x\": 1 }, { \"y\": 2 }, { \"x\": 3 } ] } }"},
        ParseCase{"TextTyping",
                  "<r><a> 42 </a><b>-0x1F</b><c>007</c><d>2147483648</d><e>1.5</e><f>true</f><g> </g>"
                  "<h>1 2</h><i>-2147483648</i></r>",
                  "{ \"r\": { \"a\": 42, \"b\": -31, \"c\": 7, \"d\": \"2147483648\", \"e\": \"1.5\", \"f\": "
                  "\"true\", \"g\": 0, \"h\": \"1 2\", \"i\": \"-2147483648\" } }"},
        ParseCase{"EmptyAttributeIsEmptyString", "<r a=\"\"/>", "{ \"r\": { \"a\": \"\" } }"},
        ParseCase{"EntitiesAndCdata", "<r>&lt;&amp;&#65;<![CDATA[<x>]]></r>", "{ \"r\": \"<&A<x>\" }"},
        ParseCase{"NamespacedNames", "<n:r xmlns:n=\"urn:x\" n:a=\"1\"><n:b>2</n:b></n:r>",
                  "{ \"n:r\": { \"n:a\": 1, \"n:b\": 2 } }"},
        ParseCase{"CommentsIgnored", "<?xml version=\"1.0\"?><!-- c --><r><!-- c -->5<?pi x?></r>",
                  "{ \"r\": 5 }"},
        ParseCase{"Latin1Declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xE9</r>",
                  "{ \"r\": \"\xC3\xA9\" }"},
        ParseCase{"NotADocument", "not xml", ""}, ParseCase{"Empty", "", ""},
        ParseCase{"Unclosed", "<r><a>1</a>", ""}, ParseCase{"Mismatched", "<r></s>", ""},
        ParseCase{"TwoRoots", "<r/><s/>", ""}, ParseCase{"UndefinedEntity", "<r>&e;</r>", ""},
        ParseCase{"DuplicateAttribute", "<r a=\"1\" a=\"2\"/>", ""},
        ParseCase{"InternalEntityRefused", "<!DOCTYPE r [<!ENTITY e \"boom\">]><r>&e;</r>", ""},
        ParseCase{"ExternalEntityRefused",
                  "<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><r>&e;</r>", ""},
        ParseCase{"ExternalDtdRefused", "<!DOCTYPE r SYSTEM \"http://127.0.0.1:1/x.dtd\"><r/>", ""},
        ParseCase{"DoctypeWithoutSubsetRefused", "<!DOCTYPE r><r/>", ""}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(XmlParseBuffer, TakesExactlyTheGivenBytes) {
  const char buffer[] = "<r>5</r><garbage";
  EXPECT_EQ(AsJson(Xml().ParseBuffer(buffer, 8)), "{ \"r\": 5 }");
  // One byte short cuts the final bracket, so the root is never closed.
  EXPECT_TRUE(Xml().ParseBuffer(buffer, 7).IsNull());
  EXPECT_TRUE(Xml().ParseBuffer(buffer, 0).IsNull());
  EXPECT_TRUE(Xml().ParseBuffer(buffer, -1).IsNull());
  EXPECT_TRUE(Xml().ParseBuffer(nullptr, 5).IsNull());
  // The explicit length keeps the bytes after the NUL: 3 for the opening tag, 1 for the digit, 1
  // for the NUL and 4 for the closing tag.
  const std::string withNul("<r>5\0</r>", 9);
  EXPECT_TRUE(Xml().ParseBuffer(withNul.data(), 9).IsNull());  // a NUL is not XML
  EXPECT_TRUE(Xml().Parse(withNul).IsNull());                  // the text ends at the NUL: unclosed
  EXPECT_EQ(AsJson(Xml().Parse(std::string("<r>5</r>\0<", 10))), "{ \"r\": 5 }");
}

TEST(XmlRoundTrip, ScalarsComeBackAsTheMappingAllows) {
  Value v;
  Value& r = v.Member("r");
  r.Member("b") = true;
  r.Member("d") = 2.5;
  r.Member("i") = 3.0;
  // The carriage return survives only because it is written as a character reference; an XML
  // parser turns a literal CR LF into a single LF.
  r.Member("s") = " spaced <&> \"quoted\"\ttab\r\nline ";
  // Only element 1 is set, and the list comes back as a plain string: an empty tag followed by a
  // filled one of the same name reads as the filled one alone.
  r.Member("l").Element(1) = "second";
  const Value back = Xml().Parse(Xml().Serialize(v));
  EXPECT_EQ(AsJson(back),
            "{ \"r\": { \"b\": \"true\", \"d\": \"2.5\", \"i\": 3, \"l\": \"second\", \"s\": \" spaced <&> "
            "\\\"quoted\\\"\\ttab\\r\\nline \" } }");
}

// FillTag accepts a Value with several members, which Serialize refuses, because the tag already
// exists and the members become its sub-tags. The count is 3 as a gives one tag and the list b
// two. TagToValue returns the content only, without the tag's own name t.
TEST(XmlTags, FillTagAndTagToValue) {
  kivXMLTag* tag = kivCreateXMLTag("t");
  Value v;
  v.Member("a") = 1;
  v.Member("b").Element(0) = "x";
  v.Member("b").Element(1) = "y";
  EXPECT_EQ(Xml().FillTag(v, tag), tag);
  EXPECT_EQ(kivGetXMLTagSubTagCount(tag), 3u);
  EXPECT_EQ(AsJson(Xml().TagToValue(tag)), "{ \"a\": 1, \"b\": [ \"x\", \"y\" ] }");
  // The test created the tag and filling it does not pass on ownership, so it is deleted here.
  kivDeleteXMLTag(tag);
}

}  // namespace
