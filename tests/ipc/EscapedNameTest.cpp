// Names as shared streams show them: quoted, escaped so that no byte of a name
// can end the line or the quotes, cut after 200 bytes with a mark outside the
// quotes.
#include "ipc/EscapedName.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each row pairs a raw name with the exact text to show, quotes and cut mark included. QuotedName
// and WriteQuotedName both run over it, so the string and the buffer form must agree. The tests
// after the table cover missing data, odd lengths and the difference between a cut name and a
// whole one.
struct NameCase {
  const char* what;
  std::string name;
  std::string shown;
};

// The counter is an int because a char could not reach 255 and then end the loop. 127 to 255 makes
// 129 bytes, below the cut at 200.
std::string AllHighBytes() {
  std::string bytes;
  for (int c = 127; c <= 255; ++c) bytes += static_cast<char>(c);
  return bytes;
}

// Each byte becomes four characters, its high half first: 127 gives 7 and 15, so \x7f.
std::string EscapedHighBytes() {
  static const char kHex[] = "0123456789abcdef";
  std::string escaped;
  for (int c = 127; c <= 255; ++c) escaped += std::string("\\x") + kHex[c >> 4] + kHex[c & 0xF];
  return escaped;
}

TEST(QuotedName, EscapesEveryByteThatCouldEndTheLineOrTheQuotes) {
  const std::vector<NameCase> cases = {
      {"plain", "status", "\"status\""},
      {"empty", "", "\"\""},
      {"newline and a trace line",
       "x\ntamoipc-trace t=0.000 id=9 name=\"forged\" payload=1 answer=1 event=answered",
       "\"x\\x0atamoipc-trace t=0.000 id=9 name=\\x22forged\\x22 payload=1 answer=1 "
       "event=answered\""},
      {"carriage return", "a\rb", "\"a\\x0db\""},
      {"terminal escape sequence", "\x1b[2J\x1b]0;title\x07", "\"\\x1b[2J\\x1b]0;title\\x07\""},
      {"quotes and backslash", "\"q\" \\x41", "\"\\x22q\\x22 \\x5cx41\""},
      {"bytes 127 to 255", AllHighBytes().substr(0, 129), "\"" + EscapedHighBytes() + "\""},
      {"a dot-ended name is not a cut", "more...", "\"more...\""},
      {"up to the first zero byte", std::string("a\0b", 3), "\"a\""},
      {"exactly 200 bytes", std::string(200, 'n'), "\"" + std::string(200, 'n') + "\""},
      {"201 bytes", std::string(201, 'n'), "\"" + std::string(200, 'n') + "\"..."},
      {"200 bytes then a zero byte", std::string(200, 'n') + std::string(1, '\0') + "tail",
       "\"" + std::string(200, 'n') + "\""},
      {"10 KB", std::string(10240, 'k'), "\"" + std::string(200, 'k') + "\"..."},
      {"10 KB of escapes, at the longest",
       std::string(10240, '\n'), "\"" + [] {
         // The cut counts bytes of the name, not characters shown: 200 newlines are kept and take
         // 800 characters.
         std::string s;
         for (int i = 0; i < 200; ++i) s += "\\x0a";
         return s;
       }() + "\"..."},
  };
  for (const NameCase& k : cases) {
    SCOPED_TRACE(k.what);
    // The length goes along with the data, so the row with a zero byte inside really passes 3
    // bytes and shows only the first.
    EXPECT_EQ(QuotedName(k.name.data(), static_cast<int>(k.name.size())), k.shown);
    // The longest result is 200 escapes of 4 characters, two quotes and three dots, 805 in all,
    // and the terminator makes 806.
    char written[kQuotedNameSize];
    WriteQuotedName(k.name.data(), static_cast<int>(k.name.size()), written);
    EXPECT_EQ(std::string(written), k.shown);
  }
  // The longest case fills the buffer exactly.
  EXPECT_EQ(QuotedName(std::string(300, '\n').data(), 300).size() + 1, kQuotedNameSize);
}

// A null pointer wins over a positive length, and a negative length counts as none.
TEST(QuotedName, NoDataOrNoLengthIsTheEmptyName) {
  EXPECT_EQ(QuotedName(nullptr, 5), "\"\"");
  EXPECT_EQ(QuotedName("abc", 0), "\"\"");
  EXPECT_EQ(QuotedName("abc", -1), "\"\"");
  EXPECT_EQ(QuotedName("abc", 2), "\"ab\"");
}

// Two long names that differ after their first 200 bytes show alike, but
// never like a name of 200 bytes.
TEST(QuotedName, ACutNameNeverShowsLikeAWholeOne) {
  // The first pair differs only in the mark after the closing quote; the second, of 201 and 204
  // bytes, is cut to the same text.
  const std::string whole(200, 'z');
  const std::string longer = whole + "tail";
  EXPECT_NE(QuotedName(whole.data(), 200), QuotedName(longer.data(), static_cast<int>(longer.size())));
  EXPECT_EQ(QuotedName(longer.data(), 201), QuotedName(longer.data(), static_cast<int>(longer.size())));
}

}  // namespace
