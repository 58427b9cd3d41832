// Hostile and broken input: deep, huge, truncated and random texts, and very
// deep values, give Null or the empty text and never crash or leak.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "CodecRoundTrip.h"
#include "codec/ValueCodec.h"
#include "kivXML.h"
#include "value/ValueLimits.h"

namespace {

// Feeds the JSON and XML codecs input at and beyond their limits and checks that each refusal
// shows as a Null value or an empty text. Repeat builds deep or long texts, Nested builds deep
// values, and Depth measures what a parse returned. The exact-bound tests check both sides of each
// limit, and the last test mutates valid texts at random and hands them to CodecRoundTrip.
constexpr int kHostileDepth = 100000;

std::string Repeat(const std::string& s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Arrays nested `depth` deep around one Integer.
Value Nested(int depth, bool viaMembers) {
  // Works down iteratively, with `cur` pointing at the innermost value so far; creating a child
  // turns that value into an array. With depth 2 the result is [[1]] by elements or {"m":{"m":1}}
  // by members, and with depth 0 it is plain 1.
  Value root;
  Value* cur = &root;
  for (int i = 0; i < depth; ++i) cur = viaMembers ? &cur->Member("m") : &cur->Element(0);
  *cur = 1;
  return root;
}

// Follows the first element, or the first member where there are no elements, and counts the
// arrays passed: [[1]] gives 2. Every array on that path needs at least one child.
int Depth(const Value& v) {
  int depth = 0;
  const Value* cur = &v;
  while (cur->IsArray()) {
    ++depth;
    cur = cur->Size() ? cur->ElementsBegin() : &cur->MembersBegin()->second;
  }
  return depth;
}

TEST(HostileJson, DepthBoundIsExact) {
  const int n = kValueMaxDepth;
  const std::string atBound = Repeat("[", n) + "1" + Repeat("]", n);
  // One more pair of brackets makes n + 1 levels, the smallest text that has to be refused.
  const std::string beyond = "[" + atBound + "]";
  Value v;
  v.Parse(atBound, CodecFormat::Json);
  EXPECT_EQ(Depth(v), n);
  // `v` still holds the value parsed before, so this also checks that a refused parse leaves Null
  // and not the old content.
  v.Parse(beyond, CodecFormat::Json);
  EXPECT_TRUE(v.IsNull());
  Value written;
  written.Parse(Nested(n, false).Serialize(CodecFormat::Json), CodecFormat::Json);
  EXPECT_EQ(Depth(written), n);
  EXPECT_EQ(Nested(n + 1, false).Serialize(CodecFormat::Json), "");
  EXPECT_EQ(Nested(n + 1, true).Serialize(CodecFormat::Json), "");
}

TEST(HostileJson, HundredThousandLevels) {
  for (const char* open : {"[", "{\"a\":"}) {
    Value v;
    v.Parse(Repeat(open, kHostileDepth), CodecFormat::Json);
    EXPECT_TRUE(v.IsNull());
    // "[]" is valid with nothing inside, but the innermost object needs a value after its colon,
    // hence the "1". Both closed texts are well formed, so depth is the only ground for refusing
    // them.
    const std::string closed = std::string(open) == "[" ? Repeat("[", kHostileDepth) + Repeat("]", kHostileDepth)
                                                        : Repeat(open, kHostileDepth) + "1" + Repeat("}", kHostileDepth);
    v.Parse(closed, CodecFormat::Json);
    EXPECT_TRUE(v.IsNull());
  }
  EXPECT_EQ(Nested(kHostileDepth, false).Serialize(CodecFormat::Json), "");
  EXPECT_EQ(Nested(kHostileDepth, true).Serialize(CodecFormat::Json), "");
}

TEST(HostileJson, TruncatedAtEveryByteGivesNullOrAValue) {
  const std::string text = "{\"a\":[1,2.5,\"x\\u00e9\",true,null,{\"b\":-3e4}],\"c\":\"\\\"\"}";
  // Stops one short of the full length; i = 0 passes an empty buffer.
  for (size_t i = 0; i < text.size(); ++i) {
    Value v;
    v.ParseBuffer(text.data(), static_cast<int32_t>(i), CodecFormat::Json);
    EXPECT_TRUE(v.IsNull()) << i;  // the object is complete only at the last byte
  }
  Value whole;
  whole.ParseBuffer(text.data(), static_cast<int32_t>(text.size()), CodecFormat::Json);
  EXPECT_EQ(whole.MemberCount(), 2u);
}

TEST(HostileJson, HugeFlatInput) {
  // 200,000 times "1," plus the closing "1" makes 200,001 elements.
  const std::string text = "[" + Repeat("1,", 200000) + "1]";
  Value v;
  v.Parse(text, CodecFormat::Json);
  EXPECT_EQ(v.Size(), 200001u);
  const std::string bigString = "\"" + std::string(4 << 20, 'x') + "\"";
  v.Parse(bigString, CodecFormat::Json);
  EXPECT_EQ(v.AsString().size(), size_t{4} << 20);
}

TEST(HostileXml, HundredThousandLevels) {
  Value v;
  v.Parse(Repeat("<a>", kHostileDepth) + Repeat("</a>", kHostileDepth), CodecFormat::Xml);
  EXPECT_TRUE(v.IsNull());  // beyond the reader's depth limit: no document
  v.Parse(Repeat("<a>", kHostileDepth), CodecFormat::Xml);
  EXPECT_TRUE(v.IsNull());
  Value deep;
  // The member "r" supplies the root tag around the nested members.
  deep.Member("r") = Nested(kHostileDepth, true);
  EXPECT_EQ(deep.Serialize(CodecFormat::Xml), "");
}

TEST(HostileXml, WhatIsWrittenCanBeReadBack) {
  // The writer refuses trees deeper than the reader accepts.
  for (int depth : {KIVXML_MAX_DEPTH - 2, KIVXML_MAX_DEPTH - 1, KIVXML_MAX_DEPTH, KIVXML_MAX_DEPTH + 1}) {
    Value v;
    v.Member("r") = Nested(depth, true);
    const std::string text = v.Serialize(CodecFormat::Xml);
    Value back;
    back.Parse(text, CodecFormat::Xml);
    if (text.empty()) {
      EXPECT_TRUE(back.IsNull()) << depth;
    } else {
      // Compares the texts of the two writings, so a scalar that comes back with another type does
      // not matter as long as it is written alike.
      EXPECT_EQ(back.Serialize(CodecFormat::Xml), text) << depth;
    }
    // Tag depth is depth + 1 (the root tag and one per member level).
    EXPECT_EQ(!text.empty(), depth + 1 <= KIVXML_MAX_DEPTH) << depth;
  }
}

TEST(HostileXml, EntityExpansionIsRefused) {
  // Expanded, b has 80 characters, c 640 and d 5,120, so the document would hold 15,360. That is
  // modest, so the test is about refusing the expansion, not about running out of room.
  const std::string laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;\">]><l>&d;&d;&d;</l>";
  Value v;
  v.Parse(laughs, CodecFormat::Xml);
  EXPECT_TRUE(v.IsNull());
}

// Mutations of valid texts: no crash, no leak, and what is written reads back
// to the same text.
TEST(HostileInput, RandomMutations) {
  // The fixed seed makes each run produce the same mutations, so a failure can be repeated.
  std::mt19937 rng(12345);
  const std::string seeds[] = {"{\"a\":[1,2,{\"b\":\"c\"}],\"d\":2.5e3}",
                               "<r a=\"1\"><b>2</b><b>x</b><c><d/></c></r>"};
  for (int format : {CodecFormat::Json, CodecFormat::Xml}) {
    // The format value is the index, so the order of `seeds` has to follow the CodecFormat values.
    const std::string& seed = seeds[format];
    for (int round = 0; round < 2000; ++round) {
      std::string text = seed;
      const int edits = 1 + static_cast<int>(rng() % 4);
      for (int e = 0; e < edits; ++e) {
        // The position may equal the length, which lets an insertion append. Erasing and replacing
        // do nothing there, so a round can make fewer edits than drawn.
        const size_t pos = rng() % (text.size() + 1);
        switch (rng() % 3) {
          case 0: text.insert(pos, 1, static_cast<char>(rng() % 256)); break;
          case 1: if (pos < text.size()) text.erase(pos, 1); break;
          default: if (pos < text.size()) text[pos] = static_cast<char>(rng() % 256); break;
        }
      }
      std::string detail;
      EXPECT_TRUE(CodecRoundTrip(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                 format, &detail))
          << text << "\n" << detail;
    }
  }
}

}  // namespace
