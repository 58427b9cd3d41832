// Elements, members, deep copies and very deep values.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "value/Value.h"
#include "value/ValueLimits.h"

namespace {

// Lists the keys in iteration order, so comparing the result checks the order as well as the set.
std::vector<std::string> Keys(const Value& v) {
  std::vector<std::string> keys;
  for (auto it = v.MembersBegin(); it != v.MembersEnd(); ++it) keys.push_back(it->first);
  return keys;
}

TEST(ValueElements, ElementGrowsANullIntoAnArray) {
  Value v;
  // Index 3 creates elements 0 to 3, all null, and returns a reference through which the last one
  // is set.
  Value& fourth = v.Element(3);
  EXPECT_TRUE(fourth.IsNull());
  fourth = 4;
  EXPECT_TRUE(v.IsArray());
  EXPECT_EQ(v.Size(), 4u);
  // An index already in range neither grows nor shrinks the array.
  v.Element(1);
  EXPECT_EQ(v.Size(), 4u);
  EXPECT_TRUE(v.GetElement(0).IsNull());
  EXPECT_EQ(v.GetElement(3).AsInt(), 4);
  int count = 0;
  for (const Value* e = v.ElementsBegin(); e != v.ElementsEnd(); ++e) ++count;
  EXPECT_EQ(count, 4);
}

TEST(ValueElements, ElementDiscardsAString) {
  Value v;
  v = "text";
  v.Element(0);
  EXPECT_TRUE(v.IsArray());
  EXPECT_EQ(v.Size(), 1u);
  EXPECT_EQ(v.MemberCount(), 0u);
  EXPECT_TRUE(v.GetElement(0).IsNull());
}

TEST(ValueElements, GetElementLeavesANonArrayAlone) {
  Value v;
  v = "text";
  // The addresses are compared, to show that the shared null is returned and that no element was
  // made.
  EXPECT_EQ(&v.GetElement(0), &Value::NullValue);
  EXPECT_EQ(v.AsString(), "text");
  Value empty;
  EXPECT_EQ(&empty.GetMember("a"), &Value::NullValue);
  EXPECT_TRUE(empty.IsNull());
}

TEST(ValueElements, GetElementGrowsAnArray) {
  Value v;
  v.MakeArray();
  // On an array even the reading call grows it: index 5 gives six elements.
  EXPECT_TRUE(v.GetElement(5).IsNull());
  EXPECT_EQ(v.Size(), 6u);
}

TEST(ValueElements, MakeArrayKeepsAnArrayAndResetsAnythingElse) {
  Value v;
  v.Element(0) = 1;
  v.MakeArray();
  EXPECT_EQ(v.Size(), 1u);
  Value n;
  n = 3.5;
  n.MakeArray();
  EXPECT_TRUE(n.IsArray());
  EXPECT_EQ(n.Size(), 0u);
  EXPECT_EQ(n.MemberCount(), 0u);
}

TEST(ValueElements, IndexesBeyondTheLimitThrowWithoutWrapping) {
  // The limit itself is the first index refused. For 0xFFFFFFFF the size needed, index + 1, would
  // wrap to 0 in 32 bits and slip past a check made on the sum.
  for (uint32_t index : {0xFFFFFFFFu, 0xFFFFFFFEu, kValueMaxElements}) {
    Value v;
    v.Element(0) = 1;
    EXPECT_THROW(v.Element(index), std::length_error) << index;
    EXPECT_EQ(v.Size(), 1u);  // unchanged
    EXPECT_EQ(v.GetElement(0).AsInt(), 1);
    EXPECT_THROW(v.GetElement(index), std::length_error) << index;
  }
  Value s;
  s = "kept";
  EXPECT_THROW(s.Element(0xFFFFFFFFu), std::length_error);
  EXPECT_EQ(s.AsString(), "kept");  // checked before the kind changes
}

TEST(ValueMembers, MemberKeepsElements) {
  Value v;
  v.Element(2) = 3;
  // One array value holds elements and named members side by side, so adding a member leaves the
  // three elements in place.
  v.Member("x") = 1;
  EXPECT_EQ(v.Size(), 3u);
  EXPECT_EQ(v.MemberCount(), 1u);
}

TEST(ValueMembers, GetMemberInsertsAnAbsentKeyOnAnArray) {
  Value v;
  v.Member("a") = 1;
  // Looking up an absent key on an array adds it as null, hence the count of 2; the lookup of "a"
  // below adds nothing.
  EXPECT_TRUE(v.GetMember("b").IsNull());
  EXPECT_EQ(v.MemberCount(), 2u);
  EXPECT_EQ(v.GetMember("a").AsInt(), 1);
  EXPECT_EQ(v.MemberCount(), 2u);
}

TEST(ValueMembers, KeysAreOrderedByUnsignedBytes) {
  Value v;
  for (const char* k : {"b", "a", "B", "ab", ""}) v.Member(k) = k;
  // 0xC8 is 200 as an unsigned byte but -56 as a signed char, which would sort it before "B".
  v.Member(std::string("\xC8", 1)) = 1;  // above every ASCII byte, not below
  v.Member(std::string("a\0", 2)) = 2;   // "a" is a proper prefix: sorts first
  const std::vector<std::string> expected = {"", "B", "a", std::string("a\0", 2), "ab", "b",
                                             std::string("\xC8", 1)};
  EXPECT_EQ(Keys(v), expected);
}

TEST(ValueMembers, TextKeyAndStringKeyReachTheSameMember) {
  Value v;
  v.Member("key") = 7;
  EXPECT_EQ(&v.Member(std::string("key")), &v.Member("key"));
  // A text key ends at its first NUL; a string key keeps every byte.
  v.Member(std::string("k\0x", 3)) = 8;
  // The text key stops at "k", a new member, so it is null and AsInt returns the fallback -1 and
  // not 8.
  EXPECT_EQ(v.Member("k\0x").AsInt(-1), -1);
  EXPECT_EQ(v.GetMember(std::string("k\0x", 3)).AsInt(), 8);
  // The members are "key", the three-byte key and the "k" made by the line above.
  EXPECT_EQ(v.MemberCount(), 3u);
  // A null text pointer counts as the empty key.
  EXPECT_EQ(&v.Member(static_cast<const char*>(nullptr)), &v.Member(""));
}

TEST(ValueMembers, ReferencesToOtherMembersSurviveInsertion) {
  Value v;
  // The reference is held across a hundred insertions, so members must not move in memory when
  // others are added.
  Value& a = v.Member("a");
  a = 1;
  for (int i = 0; i < 100; ++i) v.Member("k" + std::to_string(i)) = i;
  EXPECT_EQ(&a, &v.Member("a"));
  EXPECT_EQ(a.AsInt(), 1);
}

TEST(ValueCopy, CopyIsIndependentAtEveryDepth) {
  Value src;
  src.Member("m").Element(1).Member("deep") = "old";
  src.Element(0) = 10;
  Value copy(src);
  copy.Member("m").Element(1).Member("deep") = "new";
  copy.Element(0) = 20;
  // Added to the copy alone; the source's "m" must still count no members.
  copy.Member("m").Member("added") = 1;
  EXPECT_EQ(src.Member("m").Element(1).Member("deep").AsString(), "old");
  EXPECT_EQ(src.Element(0).AsInt(), 10);
  EXPECT_EQ(src.Member("m").MemberCount(), 0u);
  // Element(1) made elements 0 and 1.
  EXPECT_EQ(src.Member("m").Size(), 2u);

  Value assigned;
  assigned = "x";
  assigned = src;
  EXPECT_EQ(assigned.Member("m").Element(1).Member("deep").AsString(), "old");
  EXPECT_EQ(assigned.Size(), 1u);
}

TEST(ValueCopy, AssignIntegerReleasesAnArray) {
  Value v;
  v.Element(4) = "e";
  v.Member("m") = 1;
  v = 1;
  EXPECT_EQ(v.Size(), 0u);
  EXPECT_EQ(v.MemberCount(), 0u);
  EXPECT_EQ(v.AsInt(), 1);
}

TEST(ValueCopy, AssigningASubValueToItsOwnerIsSafe) {
  Value v;
  v.Element(0).Member("inner") = 5;
  v.Element(1) = "gone";
  // The source lives inside the target, so its content has to be secured before the target's old
  // elements are released.
  v = v.Element(0);  // copy
  EXPECT_EQ(v.Size(), 0u);
  EXPECT_EQ(v.GetMember("inner").AsInt(), 5);

  Value w;
  w.Member("a").Member("b") = 6;
  // Here the old members own the value being moved from, so they may be destroyed only after the
  // move has taken its content.
  w = std::move(w.Member("a"));  // move
  EXPECT_EQ(w.MemberCount(), 1u);
  EXPECT_EQ(w.GetMember("b").AsInt(), 6);

  Value s;
  s.Member("key") = 1;
  // The text belongs to a key that the assignment itself destroys.
  s = s.MembersBegin()->first;  // text owned by the value itself
  EXPECT_EQ(s.AsString(), "key");
}

TEST(ValueCopy, MoveLeavesTheSourceNull) {
  Value src;
  src.Element(0) = 1;
  Value dst(std::move(src));
  EXPECT_TRUE(src.IsNull());
  EXPECT_EQ(dst.Size(), 1u);
  Value other;
  other = std::move(dst);
  EXPECT_TRUE(dst.IsNull());
  EXPECT_EQ(other.GetElement(0).AsInt(), 1);
}

// Destruction and copy do not recurse: 100,000 levels, both through elements
// and through members, are built, copied, moved and released.
TEST(ValueDepth, HundredThousandLevelsCopyAndRelease) {
  constexpr int kDepth = 100000;
  Value root;
  Value* cur = &root;
  // Even steps go down through member "m" and odd ones through element 0, so both kinds of nesting
  // are 50,000 levels deep.
  for (int i = 0; i < kDepth; ++i) cur = i % 2 ? &cur->Element(0) : &cur->Member("m");
  *cur = "leaf";
  Value copy(root);
  const Value* walk = &copy;
  int depth = 0;
  while (walk->IsArray()) {
    // Each level has either one element or one member, so a size of 0 means the way down is the
    // member.
    walk = walk->Size() ? walk->ElementsBegin() : &walk->MembersBegin()->second;
    ++depth;
  }
  EXPECT_EQ(depth, kDepth);
  EXPECT_EQ(walk->AsString(), "leaf");
  Value assigned;
  assigned = copy;
  Value moved(std::move(copy));
  // Releases one chain explicitly; the others go when their values are destroyed at the end of the
  // test.
  root.Reset();
  EXPECT_TRUE(root.IsNull());
}

TEST(ValueDepth, WideAndDeepMixReleases) {
  Value root;
  Value* cur = &root;
  for (int i = 0; i < 2000; ++i) {
    // Each level carries five integers, a string and the next level, so releasing it must handle
    // leaves and a deep child together.
    for (int j = 0; j < 5; ++j) cur->Element(j) = j;
    cur->Member("s") = "text";
    cur = &cur->Member("next");
  }
  Value copy = root;
  EXPECT_EQ(copy.Size(), 5u);
}

}  // namespace
