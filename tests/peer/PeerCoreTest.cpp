// kiv-peer's core on its own: a channel's unsent answers hold its requests
// back at PeerCore::kHeldAnswerBytes, and the requests that wait are handled,
// in order, as the output drains.
#include "programs/peer/src/PeerCore.h"
#include "standins/kivIPC/src/Frame.h"
#include "tests/kivipc/TempDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The handler answers "SIZE" with SIZE bytes at once, "SIZE later" with them
// after 100 ms.
const char kHandler[] = R"lua(
function handle(req)
  local size, later = req.json:match('^"(%d+)( ?%a*)"$')
  local data = string.rep(string.char(64 + req.id % 26), tonumber(size))
  if later == " later" then return { data = data, delay = 100 } end
  return data
end
)lua";

int64_t clockMs = 0;
int64_t TestNow() { return clockMs; }

constexpr size_t kMiB = size_t{1} << 20;

class PeerCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clockMs = 0;
    const std::string path = temp_.Path() + "/handler.lua";
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(kHandler, f);
    std::fclose(f);
    std::string error;
    ASSERT_TRUE(handler_.Load(path, error)) << error;
  }

  // Hands the requests to the channel's reader in one read, as a transport would.
  void Receive(const std::vector<std::string>& answers) {
    std::string bytes;
    for (const std::string& answer : answers) {
      const std::string payload = std::string("size\0\"", 6) + answer + std::string("\"\0", 2);
      ASSERT_TRUE(kivipc::AppendRequestFrame(bytes, nextId_++, "app", 3, payload.data(),
                                             payload.size()));
    }
    size_t room = 0;
    char* space = channel_.reader.Space(room);
    ASSERT_LE(bytes.size(), room);
    bytes.copy(space, bytes.size());
    std::string reason;
    ASSERT_TRUE(core_.Received(1, channel_, bytes.size(), reason)) << reason;
  }

  void FireDue() {
    core_.FireDue([this](uint64_t serial) { return serial == 1 ? &channel_ : nullptr; });
  }

  // Writes up to `most` bytes of the output, as the transport takes them, and
  // lets the held requests go on; the answers completed so far, as "id size".
  void Write(size_t most) {
    ResponseOutput::Piece pieces[8];
    const size_t count = channel_.output.Pending(pieces, 8);
    size_t n = 0;
    for (size_t i = 0; i < count && n < most; ++i) {
      const size_t take = std::min(pieces[i].size, most - n);
      written_.Append(pieces[i].data, take);
      n += take;
    }
    channel_.output.Wrote(n);
    std::string reason;
    ASSERT_TRUE(core_.HandleHeld(1, channel_, reason)) << reason;
    FireDue();
    kivipc::Frame frame;
    std::string error;
    while (written_.Next(frame, error) == kivipc::FrameStatus::Frame) {
      answered_.push_back(std::to_string(frame.id) + " " + std::to_string(frame.bytes.size()));
    }
  }

  // Writes in writes of `chunk` bytes until nothing is held or left to write.
  void Drain(size_t chunk) {
    for (int i = 0; i < 100000 && (channel_.held || !channel_.output.Empty()); ++i) Write(chunk);
  }

  static std::vector<std::string> Answers(int32_t first, const std::vector<size_t>& sizes) {
    std::vector<std::string> answers;
    for (size_t size : sizes) {
      answers.push_back(std::to_string(first++) + " " + std::to_string(size));
    }
    return answers;
  }

  TempDirectory temp_;
  LuaHandler handler_;
  PeerCore core_{handler_, TestNow};
  PeerChannel channel_;
  int32_t nextId_ = 1;
  kivipc::FrameReader written_;
  std::vector<std::string> answered_;
};

TEST_F(PeerCoreTest, AnswersAtTheBoundHoldTheRequestsBackUntilTheyDrain) {
  const size_t frame = ResponseOutput::FrameBytes(kMiB);
  const size_t atBound = (PeerCore::kHeldAnswerBytes + frame - 1) / frame;  // answers that reach it
  ASSERT_GE(atBound, 2u);
  Receive(std::vector<std::string>(20, std::to_string(kMiB)));
  EXPECT_TRUE(channel_.held);
  EXPECT_FALSE(PeerCore::Reading(channel_));
  FireDue();
  EXPECT_EQ(channel_.output.Bytes(), atBound * frame) << "handled up to the bound, no further";

  Write(0);
  EXPECT_EQ(channel_.output.Bytes(), atBound * frame) << "nothing drained, nothing handled";
  Write(frame);
  EXPECT_EQ(answered_, Answers(1, {kMiB}));
  EXPECT_EQ(channel_.output.Bytes(), atBound * frame) << "one answer out, one more request handled";
  EXPECT_TRUE(channel_.held);

  Drain(256 * 1024);
  EXPECT_TRUE(PeerCore::Reading(channel_));
  EXPECT_EQ(answered_, Answers(1, std::vector<size_t>(20, kMiB)));
}

TEST_F(PeerCoreTest, AnAnswerLargerThanTheBoundGoesAndTheRestWait) {
  const size_t large = PeerCore::kHeldAnswerBytes + kMiB;
  Receive({"10", std::to_string(large), "20", "30"});
  EXPECT_TRUE(channel_.held);
  FireDue();
  EXPECT_EQ(channel_.output.Bytes(),
            ResponseOutput::FrameBytes(10) + ResponseOutput::FrameBytes(large));
  Drain(kMiB);
  EXPECT_EQ(answered_, Answers(1, {10, large, 20, 30}));
  EXPECT_TRUE(PeerCore::Reading(channel_));
}

TEST_F(PeerCoreTest, DelayedAnswersCountOnceTheyAreDue) {
  const size_t frame = ResponseOutput::FrameBytes(kMiB);
  const size_t atBound = (PeerCore::kHeldAnswerBytes + frame - 1) / frame;
  // Waiting for their time, they hold nothing back: a handler's delays overlap.
  Receive(std::vector<std::string>(atBound + 2, std::to_string(kMiB) + " later"));
  EXPECT_FALSE(channel_.held);
  FireDue();
  EXPECT_TRUE(channel_.output.Empty());
  clockMs = 100;
  FireDue();
  EXPECT_EQ(channel_.output.Bytes(), (atBound + 2) * frame);
  // Framed and unsent, they hold back the request that comes next.
  Receive({"5"});
  EXPECT_TRUE(channel_.held);
  Drain(kMiB);
  std::vector<std::string> expected = Answers(1, std::vector<size_t>(atBound + 2, kMiB));
  expected.push_back(std::to_string(atBound + 3) + " 5");
  EXPECT_EQ(answered_, expected);
}

}  // namespace
