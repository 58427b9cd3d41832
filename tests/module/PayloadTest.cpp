// The bytes handed to the channel for a request, and the destination name
// that goes with them.
#include "tests/module/FakeDestAppName.h"
#include "tests/module/ModuleFixture.h"
#include "module/ByteBuffer.h"

#include <string>

namespace {

struct PayloadCase {
  const char* name;
  const char* call;  // Lua, with the request object in r
  std::string bytes;
};

using namespace std::string_literals;

const PayloadCase kPayloads[] = {
    {"ping_with_1", "r:Request('ping', 1)", "\x70\x69\x6E\x67\x00\x31\x00"s},
    {"nil_value", "r:Request('ping', nil)", "ping\0"s},
    {"no_value", "r:Request('ping')", "ping\0"s},
    {"embedded_nul_ends_the_name", "r:Request('pi\\0ng', true)", "pi\0true\0"s},
    {"number_as_name", "r:Request(42, 'x')", "42\0\"x\"\0"s},
    {"string_value", "r:Request('s', 'a\"b')", "s\0\"a\\\"b\"\0"s},
    {"empty_table", "r:Request('t', {})", "t\0{ }\0"s},
    {"nested_table", "r:Request('t', {list = {1, 2.5, {x = true}}, name = 'n'})",
     "t\0{ \"list\": [ 1, 2.5, { \"x\": true } ], \"name\": \"n\" }\0"s},
};

void PrintTo(const PayloadCase& c, std::ostream* os) { *os << c.name; }

class PayloadTest : public ModuleTest, public ::testing::WithParamInterface<PayloadCase> {};

}  // namespace

TEST_P(PayloadTest, BytesHandedToTheChannel) {
  ScriptState& s = Load();
  ASSERT_EQ(s.Run(std::string("r = IPC.CreateObject(); assert(") + GetParam().call + ")"), "");
  const FakeChannel::Stats stats = FakeChannel::GetStats();
  ASSERT_EQ(stats.sent.size(), 1u);
  EXPECT_EQ(stats.sent[0].data, GetParam().bytes);
  EXPECT_EQ(stats.sent[0].destApp, "dest-app");
  EXPECT_TRUE(Manager().IsPending(LastId()));
}

INSTANTIATE_TEST_SUITE_P(Cases, PayloadTest, ::testing::ValuesIn(kPayloads),
                         [](const auto& info) { return std::string(info.param.name); });

// Each load reads the name again: null keeps the stored one, empty stores empty.
TEST_F(ModuleTest, DestinationNameFromEachLoad) {
  struct NameCase {
    const char* reported;  // what kivGetDestAppName answers; null for none
    const char* sentTo;
  };
  const NameCase loads[] = {{"app-1", "app-1"}, {nullptr, "app-1"}, {"", ""}, {nullptr, ""},
                        {"app-2", "app-2"}};
  ScriptState& s = Load();
  ASSERT_EQ(s.Run("r = IPC.CreateObject()"), "");
  for (const auto& load : loads) {
    SCOPED_TRACE(load.reported != nullptr ? load.reported : "(null)");
    SetFakeDestAppName(load.reported);
    ASSERT_EQ(s.Run("package.loaded.TamoIPC = nil; require 'TamoIPC'; assert(r:Request('q'))"), "");
    EXPECT_EQ(FakeChannel::GetStats().sent.back().destApp, load.sentTo);
    EXPECT_EQ(Manager().GetDestAppName(), load.sentTo);
  }
  EXPECT_EQ(Manager().GetAttachedStates(), 1);  // loads in one state attach it once
  EXPECT_EQ(FakeChannel::GetStats().creates, 1);
}

// A name or JSON text that does not fit the payload buffer is not sent: the
// buffer's limit is lowered so that the test reaches it with small texts.
TEST_F(ModuleTest, PayloadTooLargeIsNotSent) {
  struct LimitGuard {
    explicit LimitGuard(uint32_t limit) { ByteBuffer::SetMaxBytesForTesting(limit); }
    ~LimitGuard() { ByteBuffer::SetMaxBytesForTesting(ByteBuffer::kMaxBytes); }
  } limit(16);
  struct Case {
    const char* call;
    const char* result;
  };
  const Case cases[] = {
      {"r:Request(string.rep('n', 16), 1)", "false"},      // 17 bytes with its zero
      {"r:Request('n', string.rep('v', 14))", "false"},    // "vvv..." is 16 bytes, 17 with its zero
      {"r:Request(string.rep('n', 20))", "false"},
      {"r:Request('n', {string.rep('v', 20)})", "false"},
      {"r:Request(string.rep('n', 15), string.rep('v', 13))", "true"},  // each part fits
      {"r:Request(string.rep('n', 15), 1)", "true"},
  };
  ScriptState& s = Load();
  ASSERT_EQ(s.Run("r = IPC.CreateObject()"), "");
  int sends = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    // A pending request is replaced either way: the old one is cancelled.
    ASSERT_EQ(s.Run("assert(r:Request('before'))"), "");
    ++sends;
    const int before = LastId();
    ASSERT_TRUE(Manager().IsPending(before));
    EXPECT_EQ(s.Show(c.call), c.result);
    EXPECT_FALSE(Manager().IsPending(before));
    const FakeChannel::Stats stats = FakeChannel::GetStats();
    if (std::string(c.result) == "true") {
      ++sends;
      EXPECT_TRUE(Manager().IsPending(LastId()));
    }
    EXPECT_EQ(stats.sends, sends);
    EXPECT_EQ(static_cast<int>(stats.sent.size()), sends);
  }
  EXPECT_EQ(s.Run("r:Abort()"), "");
}
