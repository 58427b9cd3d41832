// The kivXML stand-in: tag trees, ownership, reading and writing.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kivXML.h"

namespace {

// Frees the root of a tree; its sub-tags belong to it and go with it, so a tag must leave its
// TagPtr once a parent takes it.
struct TagDelete {
  void operator()(kivXMLTag* t) const { kivDeleteXMLTag(t); }
};
using TagPtr = std::unique_ptr<kivXMLTag, TagDelete>;

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Turns a refused write into a visible text, since a std::string cannot be made from null.
std::string ToString(kivXMLTag* tag) {
  const char* text = kivXMLToString(tag);
  return text != nullptr ? text : "<none>";
}

TEST(KivXmlTree, BuildAndWrite) {
  TagPtr root(kivCreateXMLTag("root"));
  ASSERT_TRUE(root);
  EXPECT_STREQ(kivGetXMLTagName(root.get()), "root");
  EXPECT_EQ(kivGetXMLTagValue(root.get()), nullptr);
  kivXMLTag* a = kivCreateXMLTag("a");
  // Both < and & must come out escaped; quotes may stand as they are in text.
  kivSetXMLTagValue(a, "1 < 2 & \"3\"");
  kivXMLTag* b = kivCreateXMLTag("b");
  EXPECT_EQ(kivAddXMLTagSubTag(root.get(), 0, b), 1);
  EXPECT_EQ(kivAddXMLTagSubTag(root.get(), 0, a), 1);  // inserted before b
  EXPECT_EQ(kivGetXMLTagSubTagCount(root.get()), 2u);
  EXPECT_EQ(kivGetXMLTagSubTag(root.get(), 0, 0), a);
  // With two sub-tags, position 2 is the first one out of range.
  EXPECT_EQ(kivGetXMLTagSubTag(root.get(), 2, 0), nullptr);
  EXPECT_EQ(kivGetXMLTagSubTag(root.get(), 0, 1), nullptr);
  EXPECT_EQ(ToString(root.get()), kDecl + "<root><a>1 &lt; 2 &amp; \"3\"</a><b/></root>");
  EXPECT_EQ(kivSetXMLTagValue(a, nullptr), 1);
  EXPECT_EQ(kivGetXMLTagValue(a), nullptr);
}

TEST(KivXmlTree, AddRefusesWhatWouldBreakOwnership) {
  TagPtr root(kivCreateXMLTag("r"));
  kivXMLTag* child = kivCreateXMLTag("c");
  ASSERT_EQ(kivAddXMLTagSubTag(root.get(), 0, child), 1);
  TagPtr other(kivCreateXMLTag("o"));
  // A tag with two parents would be deleted twice, and a cycle would have no root to delete it
  // from.
  EXPECT_EQ(kivAddXMLTagSubTag(other.get(), 0, child), 0);       // already has a parent
  EXPECT_EQ(kivAddXMLTagSubTag(child, 0, root.get()), 0);         // cycle
  EXPECT_EQ(kivAddXMLTagSubTag(root.get(), 0, root.get()), 0);    // itself
  TagPtr loose(kivCreateXMLTag("x"));
  // A refused tag stays with the caller, so loose still deletes it. With no sub-tags yet, 0 is the
  // only valid position.
  EXPECT_EQ(kivAddXMLTagSubTag(other.get(), 5, loose.get()), 0);  // position beyond the count
  EXPECT_EQ(kivGetXMLTagSubTagCount(other.get()), 0u);
  // Deleting a sub-tag detaches it from its parent.
  kivDeleteXMLTag(child);
  EXPECT_EQ(kivGetXMLTagSubTagCount(root.get()), 0u);
}

TEST(KivXmlTree, NullHandlesGiveEmptyAnswers) {
  EXPECT_EQ(kivGetXMLTagName(nullptr), nullptr);
  EXPECT_EQ(kivGetXMLTagSubTagCount(nullptr), 0u);
  EXPECT_EQ(kivGetXMLTagAttrCount(nullptr), 0u);
  EXPECT_EQ(kivGetXMLTagAttrName(nullptr, 0), nullptr);
  EXPECT_EQ(kivXMLToString(nullptr), nullptr);
  EXPECT_EQ(kivXMLFromString(nullptr), nullptr);
  EXPECT_EQ(kivGetParserXML(nullptr, 1), nullptr);
  // The two deletes have no result to check; they pass by returning.
  kivDeleteXMLTag(nullptr);
  kivDeleteXMLParser(nullptr);
}

TEST(KivXmlWrite, RefusesNamesThatAreNotXmlNames) {
  for (const char* name : {"", "1a", "a b", "a>b", "a<b", "a\"b", "a/b", "a=b", ":a", "a:", "a:b:c", "-a", "a&b"}) {
    // A tag can be created with any of these names, even the empty one; the name is judged when
    // the tree is written.
    TagPtr root(kivCreateXMLTag(name));
    ASSERT_TRUE(root) << name;
    EXPECT_EQ(kivXMLToString(root.get()), nullptr) << name;
    TagPtr parent(kivCreateXMLTag("p"));
    // The parent takes over the tag here, and its own good name does not help: one bad name below
    // refuses the whole document.
    kivAddXMLTagSubTag(parent.get(), 0, root.release());
    EXPECT_EQ(kivXMLToString(parent.get()), nullptr) << name;
  }
  for (const char* name : {"a", "_a", "a-b.c", "a:b", "\xC3\xA9t\xC3\xA9", "A1"}) {
    TagPtr root(kivCreateXMLTag(name));
    EXPECT_NE(kivXMLToString(root.get()), nullptr) << name;
  }
}

TEST(KivXmlWrite, RefusesTextXmlCannotCarry) {
  // After two control characters come a lone lead byte, an overlong zero, the surrogate U+D800,
  // U+FFFE, which XML excludes, a value above U+10FFFF and a sequence cut short.
  for (const char* text : {"\x01", "a\x1F", "\xC8", "\xC0\x80", "\xED\xA0\x80", "\xEF\xBF\xBE", "\xF4\x90\x80\x80",
                           "\xE2\x82"}) {
    TagPtr root(kivCreateXMLTag("r"));
    kivSetXMLTagValue(root.get(), text);
    EXPECT_EQ(kivXMLToString(root.get()), nullptr);
  }
}

TEST(KivXmlWrite, DepthLimitMatchesTheReader) {
  for (int depth : {KIVXML_MAX_DEPTH, KIVXML_MAX_DEPTH + 1}) {
    TagPtr root(kivCreateXMLTag("a"));
    kivXMLTag* cur = root.get();
    // Starts at 1 because the root is the first level: a depth of 3 adds two tags.
    for (int i = 1; i < depth; ++i) {
      kivXMLTag* sub = kivCreateXMLTag("a");
      kivAddXMLTagSubTag(cur, 0, sub);
      cur = sub;
    }
    const char* text = kivXMLToString(root.get());
    EXPECT_EQ(text != nullptr, depth <= KIVXML_MAX_DEPTH);
    if (text != nullptr) {
      TagPtr back(kivXMLFromString(text));
      EXPECT_TRUE(back);
    }
  }
}

TEST(KivXmlTree, VeryDeepTreeIsDeletedWithoutRecursion) {
  // Built bottom-up: each new tag adopts the tree so far.
  TagPtr root(kivCreateXMLTag("a"));
  // Makes 100001 levels, enough for a delete that recursed once per level to risk running out of
  // stack when root goes out of scope.
  for (int i = 0; i < 100000; ++i) {
    TagPtr parent(kivCreateXMLTag("a"));
    ASSERT_EQ(kivAddXMLTagSubTag(parent.get(), 0, root.get()), 1);
    // Released only after the parent has accepted it; a refusal would end the test with each tag
    // still held by its own TagPtr.
    root.release();
    root = std::move(parent);
  }
  EXPECT_EQ(kivXMLToString(root.get()), nullptr);  // beyond the writer's depth limit
}

TEST(KivXmlRead, AttributesValuesAndSubTags) {
  TagPtr root(kivXMLFromString("<r b=\"2\" a=\"x&amp;y\"> t1 <s>v</s> t2 <![CDATA[<c>]]></r>"));
  ASSERT_TRUE(root);
  EXPECT_STREQ(kivGetXMLTagName(root.get()), "r");
  ASSERT_EQ(kivGetXMLTagAttrCount(root.get()), 2u);
  EXPECT_STREQ(kivGetXMLTagAttrName(root.get(), 0), "b");  // document order
  EXPECT_STREQ(kivGetXMLTagAttrValue(root.get(), 1), "x&y");
  EXPECT_EQ(kivGetXMLTagAttrValue(root.get(), 2), nullptr);
  // The value joins the tag's own text across its sub-tags: " t1 ", " t2 " and the CDATA text,
  // hence two blanks between t1 and t2.
  EXPECT_STREQ(kivGetXMLTagValue(root.get()), " t1  t2 <c>");
  ASSERT_EQ(kivGetXMLTagSubTagCount(root.get()), 1u);
  EXPECT_STREQ(kivGetXMLTagValue(kivGetXMLTagSubTag(root.get(), 0, 0)), "v");
  // Written back, attributes keep their values exactly.
  TagPtr again(kivXMLFromString(kivXMLToString(root.get())));
  ASSERT_TRUE(again);
  EXPECT_STREQ(kivGetXMLTagAttrValue(again.get(), 1), "x&y");
}

TEST(KivXmlRead, AttributeWhiteSpaceAndQuotesSurviveWriting) {
  // An XML reader turns a raw tab or newline in an attribute into a space, so the writer must use
  // character references for the value to return unchanged.
  TagPtr root(kivXMLFromString("<r a=\"&#9;&#10;&quot;&lt;\"/>"));
  ASSERT_TRUE(root);
  EXPECT_STREQ(kivGetXMLTagAttrValue(root.get(), 0), "\t\n\"<");
  TagPtr again(kivXMLFromString(kivXMLToString(root.get())));
  ASSERT_TRUE(again);
  EXPECT_STREQ(kivGetXMLTagAttrValue(again.get(), 0), "\t\n\"<");
}

TEST(KivXmlRead, RefusesWhatIsNotAWellFormedDocument) {
  // A document type declaration is refused too, though XML allows one, with or without an external
  // file.
  for (const char* text : {"", "   ", "<", "<r>", "<r></s>", "<r/><r/>", "text", "<r a=1/>", "<r>&x;</r>",
                           "<!DOCTYPE r><r/>", "<!DOCTYPE r SYSTEM \"file:///etc/passwd\"><r/>",
                           "<?xml version=\"1.0\" encoding=\"no-such-encoding\"?><r/>"}) {
    EXPECT_EQ(kivXMLFromString(text), nullptr) << text;
  }
}

TEST(KivXmlParser, RootOutlivesTheParser) {
  kivXMLParser* parser = kivCreateXMLParser();
  ASSERT_NE(parser, nullptr);
  const std::string text = "<r><a>1</a></r>";
  // Five bytes end inside the start tag of a, so a buffer may break in the middle of a tag; the
  // last argument 0 says that more follows.
  EXPECT_EQ(kivParserXMLBuffer(parser, text.data(), 5, 0), 1);  // collected, not read yet
  EXPECT_EQ(kivGetParserXML(parser, 0), nullptr);
  EXPECT_EQ(kivParserXMLBuffer(parser, text.data() + 5, static_cast<int32_t>(text.size() - 5), 1), 1);
  EXPECT_NE(kivGetParserXML(parser, 0), nullptr);  // still the parser's
  // The argument 1 detaches the root from the parser, which then no longer deletes it.
  TagPtr root(kivGetParserXML(parser, 1));
  kivDeleteXMLParser(parser);
  ASSERT_TRUE(root);
  EXPECT_EQ(kivGetXMLTagSubTagCount(root.get()), 1u);
  EXPECT_STREQ(kivGetXMLTagName(kivGetXMLTagSubTag(root.get(), 0, 0)), "a");
}

TEST(KivXmlParser, BadBuffersAndAnUndetachedRoot) {
  kivXMLParser* parser = kivCreateXMLParser();
  EXPECT_EQ(kivParserXMLBuffer(parser, "<r/>", -1, 1), 0);
  EXPECT_EQ(kivParserXMLBuffer(parser, nullptr, 4, 1), 0);
  EXPECT_EQ(kivParserXMLBuffer(parser, "<r", 2, 1), 0);
  // The failure leaves no root, yet the same parser must read the next whole document.
  EXPECT_EQ(kivGetParserXML(parser, 1), nullptr);
  EXPECT_EQ(kivParserXMLBuffer(parser, "<r/>", 4, 1), 1);
  kivDeleteXMLParser(parser);  // deletes the root it still owns
}

}  // namespace
