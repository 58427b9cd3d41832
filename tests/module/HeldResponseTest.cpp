// Responses stay in the packets that brought them: the packet is given back
// when the next response replaces it or the object goes, exactly once, and
// GetData reads the same from a held packet as from a copy.
#include "tests/module/ModuleFixture.h"
#include "module/ByteBuffer.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using HeldResponseTest = ModuleTest;

const char kObjects[] = R"(
r = IPC.CreateObject()
r.OnResponse = function(self) data = self:GetData() end
)";

TEST_F(HeldResponseTest, PacketIsKeptUntilTheNextResponseOrTheObjectGoes) {
  struct Ending {
    const char* name;
    const char* code;  // "": the state is closed
  };
  const Ending endings[] = {{"collected", "r = nil; collectgarbage(); collectgarbage()"}, {"state closed", ""}};
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    ScriptState& s = Load();
    ASSERT_EQ(s.Run(kObjects), "");
    const int returnedBefore = FakeChannel::GetStats().packetsReturned;
    ASSERT_EQ(s.Run("assert(r:Request('q'))"), "");
    ASSERT_TRUE(Respond(LastId(), "1"));
    EXPECT_EQ(s.Show("data"), "1");
    EXPECT_EQ(FakeChannel::GetStats().livePackets, 1);
    // A new request leaves the response as it is.
    ASSERT_EQ(s.Run("assert(r:Request('q'))"), "");
    EXPECT_EQ(s.Show("r:GetData()"), "1");
    EXPECT_EQ(FakeChannel::GetStats().livePackets, 1);
    ASSERT_TRUE(Respond(LastId(), "[2]"));
    EXPECT_EQ(s.Show("r:GetData()"), "{1=2}");
    EXPECT_EQ(FakeChannel::GetStats().livePackets, 1);
    EXPECT_EQ(FakeChannel::GetStats().packetsReturned, returnedBefore + 1);
    if (ending.code[0] != '\0') {
      ASSERT_EQ(s.Run(ending.code), "");
    } else {
      states.back()->Close();
    }
    EXPECT_EQ(FakeChannel::GetStats().livePackets, 0);
    EXPECT_EQ(FakeChannel::GetStats().packetsReturned, returnedBefore + 2);
    EXPECT_EQ(FakeChannel::GetStats().unknownPacketsReturned, 0);
    states.clear();
  }
}

// A packet whose length is over the buffer limit is not kept: GetData gives
// nil, the packet goes back with the tick, and so does the one held before.
TEST_F(HeldResponseTest, PacketOverTheLimitIsGivenBackAndLeavesNothing) {
  struct LimitGuard {
    explicit LimitGuard(uint32_t limit) { ByteBuffer::SetMaxBytesForTesting(limit); }
    ~LimitGuard() { ByteBuffer::SetMaxBytesForTesting(ByteBuffer::kMaxBytes); }
  } limit(4);
  ScriptState& s = Load();
  ASSERT_EQ(s.Run(kObjects), "");
  ASSERT_EQ(s.Run("assert(r:Request('q'))"), "");
  ASSERT_TRUE(Respond(LastId(), "1234"));
  EXPECT_EQ(s.Show("data"), "1234");
  ASSERT_EQ(s.Run("assert(r:Request('q'))"), "");
  ASSERT_TRUE(Respond(LastId(), "12345"));
  EXPECT_EQ(s.Show("data"), "nil");
  EXPECT_EQ(FakeChannel::GetStats().livePackets, 0);
  EXPECT_EQ(FakeChannel::GetStats().packetsReturned, 2);
}

std::vector<std::string> ResponseTexts() {
  using namespace std::string_literals;
  std::vector<std::string> texts = {"{\"a\": [1, 2], \"b\": \"x\"}", "12\0garbage"s, "\0{}"s, "\"\\u00e9\"",
                                    "[1, 2.5, null, true]", "not JSON", "{\"k\": {\"k\": {}}}"};
  for (const auto& entry : std::filesystem::directory_iterator(TAMO_CODEC_CORPUS)) {
    std::ifstream in(entry.path(), std::ios::binary);
    texts.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  return texts;
}

// Each text twice: delivered by the tick (its packet kept) and handed to the
// manager from elsewhere (copied); GetData and IPC.Call give the same.
TEST_F(HeldResponseTest, HeldAndCopiedResponsesReadTheSame) {
  ScriptState& s = Load();
  ASSERT_EQ(s.Run(kObjects), "");
  ASSERT_EQ(s.Run(R"(
    function call()
      called = nil
      coroutine.wrap(function() called = { IPC.Call("c") } end)()
    end
  )"), "");
  int texts = 0;
  for (const std::string& text : ResponseTexts()) {
    SCOPED_TRACE(text);
    // The calls' objects are gone first: their packets go back now, not
    // while the packet count is watched.
    ASSERT_EQ(s.Run("collectgarbage(); collectgarbage(); assert(r:Request('q'))"), "");
    const int live = FakeChannel::GetStats().livePackets;
    ASSERT_TRUE(Respond(LastId(), text));
    const std::string held = s.Show("r:GetData()");
    EXPECT_EQ(s.Show("data"), held);
    EXPECT_EQ(FakeChannel::GetStats().livePackets, live + (text.empty() ? 0 : 1));  // r held a copy

    ASSERT_EQ(s.Run("call()"), "");
    ASSERT_TRUE(Respond(LastId(), text));
    EXPECT_EQ(s.Show("called[1]"), held);

    ASSERT_EQ(s.Run("data = 'unset'; assert(r:Request('q'))"), "");
    SharePacket packet = {};
    packet.requestId = LastId();
    packet.length = static_cast<int32_t>(text.size());
    packet.data = text.data();
    Manager().Dispatch(&packet);
    EXPECT_EQ(s.Show("data"), held);
    EXPECT_EQ(s.Show("r:GetData()"), held);
    ++texts;
  }
  EXPECT_GE(texts, 80);
}

}  // namespace
