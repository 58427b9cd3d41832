// The front door: dispatch by format number, and Value's own entry points.

#include <gtest/gtest.h>

#include <string>

#include "codec/ValueCodec.h"

namespace {

// Tests the dispatch by format number, both on ValueCodec directly and through Value's Parse,
// ParseBuffer and Serialize. Sample gives a Value with the single member r, a shape that both
// formats can write, so the tests can carry it from one format to the other and compare the texts.
Value Sample() {
  Value v;
  v.Member("r").Member("n") = 1;
  return v;
}

TEST(ValueCodec, UnknownFormatsGiveNullAndTheEmptyText) {
  for (int format : {2, -1, 100, INT32_MIN}) {
    SCOPED_TRACE(format);
    EXPECT_TRUE(ValueCodec::Instance().Parse("{\"a\":1}", format).IsNull());
    EXPECT_TRUE(ValueCodec::Instance().Parse("<r>1</r>", format).IsNull());
    EXPECT_TRUE(ValueCodec::Instance().ParseBuffer("[1]", 3, format).IsNull());
    EXPECT_EQ(ValueCodec::Instance().Serialize(Sample(), format), "");
    // Starts filled, so the Null afterwards proves that an unknown format still clears the old
    // content.
    Value v = Sample();
    v.Parse("[1]", format);
    EXPECT_TRUE(v.IsNull());
  }
}

TEST(ValueCodec, DispatchesByFormat) {
  const Value v = Sample();
  EXPECT_EQ(v.Serialize(CodecFormat::Json), "{ \"r\": { \"n\": 1 } }");
  EXPECT_EQ(v.Serialize(CodecFormat::Xml), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r><n>1</n></r>");
  Value fromJson;
  fromJson.Parse("{\"r\":{\"n\":1}}", CodecFormat::Json);
  EXPECT_EQ(fromJson.Serialize(CodecFormat::Xml), v.Serialize(CodecFormat::Xml));
  Value fromXml;
  fromXml.Parse("<r><n>1</n></r>", CodecFormat::Xml);
  EXPECT_EQ(fromXml.Serialize(CodecFormat::Json), v.Serialize(CodecFormat::Json));
}

TEST(ValueCodec, ParseReplacesTheOldContent) {
  Value v;
  // Elements and members can exist side by side in one Value, so both are filled to show that
  // Parse drops both.
  v.Element(3) = "old";
  v.Member("old") = 1;
  v.Parse("{\"a\":2}", CodecFormat::Json);
  EXPECT_EQ(v.Size(), 0u);
  EXPECT_EQ(v.MemberCount(), 1u);
  EXPECT_EQ(v.GetMember("a").AsInt(), 2);
  v.Parse("not json", CodecFormat::Json);
  EXPECT_TRUE(v.IsNull());
  v = "x";
  // The 8 bytes end right after the closing tag, so the junk is never read.
  v.ParseBuffer("<r>5</r>junk", 8, CodecFormat::Xml);
  EXPECT_EQ(v.GetMember("r").AsInt(), 5);
}

TEST(ValueCodec, NullSerialisesToTheEmptyTextInBothFormats) {
  const Value null;
  EXPECT_EQ(null.Serialize(CodecFormat::Json), "");
  EXPECT_EQ(null.Serialize(CodecFormat::Xml), "");
}

}  // namespace
