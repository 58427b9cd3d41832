// Responses stay in the packets that brought them: the packet is given back
// when the next response replaces it or the object goes, exactly once, and
// GetData reads the same from a held packet as from a copy.
#include "tests/module/ModuleFixture.h"
#include "module/ByteBuffer.h"

#include <algorithm>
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

// A host's "process messages" for scripts: pump() runs the loop, nested in
// whatever called it, until the packet queued last has been fetched.
class NestedLoopTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    current = this;
  }
  void TearDown() override {
    current = nullptr;
    ModuleTest::TearDown();
  }
  ScriptState& LoadWithPump() {
    ScriptState& s = Load();
    lua_register(s.L(), "pump", NestedPump);
    return s;
  }
  // Queues an answer for `id` that pump() then waits for.
  void QueueAnswer(int id, const std::string& bytes) {
    awaited = PacketsHandedOut() + 1;
    FakeChannel::QueuePacket(id, bytes);
  }

 private:
  static int NestedPump(lua_State* L) {
    const bool fetched = current->Pump([] { return PacketsHandedOut() >= current->awaited; });
    lua_pushboolean(L, fetched);
    return 1;
  }
  static NestedLoopTest* current;
  int awaited = 0;
};

NestedLoopTest* NestedLoopTest::current = nullptr;

// ["<answer>:0", "<answer>:1", ...]: distinct strings, so that reading them
// allocates (and runs the collector) all along.
std::string StringArray(int answer, int count) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) {
    text += (i == 0 ? "\"" : ",\"") + std::to_string(answer) + ":" + std::to_string(i) + "\"";
  }
  return text + "]";
}

// The answer GetData reads stays valid while a finalizer, run by the reader's
// own allocations, pumps the loop and so delivers the object's next answer,
// which replaces it. GetData gives the answer it began with; the one it
// replaced goes back once the read is over.
TEST_F(NestedLoopTest, GetDataReadsItsAnswerWholeWhileANestedLoopReplacesIt) {
  constexpr int kCount = 30000;
  ScriptState& s = LoadWithPump();
  ASSERT_EQ(s.Run(R"(
    r = IPC.CreateObject()
    r.OnResponse = function() end
    collectgarbage("setpause", 10)
    -- Finalizers that pump once, when one runs while GetData reads.
    local function pumpInGetData()
      for level = 2, 5 do  -- the reader runs in a protected call of its own
        local caller = debug.getinfo(level, "n")
        if not pumped and caller and caller.name == "GetData" then pumped = pump() end
      end
    end
    function readWithNestedLoop()
      pumped = false
      for _ = 1, 50 do setmetatable({}, { __gc = pumpInGetData }) end
      data = r:GetData()
      return pumped
    end
  )"), "");
  ASSERT_EQ(s.Run("assert(r:Request('q'))"), "");
  ASSERT_TRUE(Respond(LastId(), StringArray(1, kCount)));
  bool nested = false;
  for (int answer = 2; answer < 40 && !nested; ++answer) {
    SCOPED_TRACE(answer);
    ASSERT_EQ(s.Run("assert(r:Request('q'))"), "");
    QueueAnswer(LastId(), StringArray(answer, kCount));
    nested = s.Show("readWithNestedLoop()") == "true";
    const std::string last = std::to_string(answer - 1);
    EXPECT_EQ(s.Show("#data .. ' ' .. data[1] .. ' ' .. data[#data]"),
              "\"" + std::to_string(kCount) + " " + last + ":0 " + last + ":" + std::to_string(kCount - 1) + "\"");
    if (!nested) {
      ASSERT_TRUE(Pump([&] { return PacketsHandedOut() >= answer; }));
    }
    EXPECT_EQ(s.Show("r:GetData()[1]"), "\"" + std::to_string(answer) + ":0\"");
    EXPECT_EQ(FakeChannel::GetStats().livePackets, 1) << "the replaced answer went back";
  }
  EXPECT_TRUE(nested) << "no finalizer ran inside GetData";
}

// Objects the script drops with a large answer each are collected at the pace
// of what they hold: the answers held at once stay a few, however many objects
// go, in each of the collector's modes (5.4 adds generational collection).
TEST_F(HeldResponseTest, DroppedObjectsGiveTheirLargeAnswersBackAsTheyGo) {
  for (const std::string& mode : CollectorModes()) {
    SCOPED_TRACE(mode);
    ScriptState& s = Load();
    ASSERT_EQ(UseCollectorMode(s, mode), "");
    ASSERT_EQ(s.Run(R"(
      function send()
        current = IPC.CreateObject()
        current.OnResponse = function() current = nil end
        assert(current:Request('big'))
      end
    )"), "");
    const std::string answer = "\"" + std::string(1u << 20, 'x') + "\"";
    int mostHeld = 0;
    for (int i = 0; i < 64; ++i) {
      ASSERT_EQ(s.Run("send()"), "");
      ASSERT_TRUE(Respond(LastId(), answer));
      mostHeld = std::max(mostHeld, FakeChannel::GetStats().livePackets);
    }
    EXPECT_LE(mostHeld, 4);
    EXPECT_EQ(s.Run("collectgarbage(); collectgarbage()"), "");
    EXPECT_EQ(FakeChannel::GetStats().livePackets, 0);
    states.clear();
  }
}

// The same for objects that lived through collections before they were
// dropped: in generational mode they are old, which a minor collection never
// frees, and the module's full collections give their answers back.
TEST_F(HeldResponseTest, ObjectsDroppedWhenOldGiveTheirLargeAnswersBackAsTheyGo) {
  constexpr int kObjects = 64;
  for (const std::string& mode : CollectorModes()) {
    SCOPED_TRACE(mode);
    ScriptState& s = Load();
    ASSERT_EQ(UseCollectorMode(s, mode), "");
    ASSERT_EQ(s.Run(R"(
      objects, answered = {}, 0
      for i = 1, )" + std::to_string(kObjects) + R"( do
        local r = IPC.CreateObject()
        r.OnResponse = function() objects[i] = nil answered = answered + 1 end
        objects[i] = r
        assert(r:Request('big'))
      end
      collectgarbage()
      collectgarbage()
    )"), "");
    const std::string answer = "\"" + std::string(1u << 20, 'x') + "\"";
    const int first = LastId() - kObjects + 1;
    int mostHeld = 0;
    for (int i = 0; i < kObjects; ++i) {
      ASSERT_TRUE(Respond(first + i, answer));
      mostHeld = std::max(mostHeld, FakeChannel::GetStats().livePackets);
    }
    EXPECT_EQ(s.Show("answered"), std::to_string(kObjects));
    EXPECT_LE(mostHeld, 4);
    EXPECT_EQ(s.Run("collectgarbage(); collectgarbage()"), "");
    EXPECT_EQ(FakeChannel::GetStats().livePackets, 0);
    states.clear();
  }
}

}  // namespace
