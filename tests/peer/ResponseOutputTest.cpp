// kiv-peer's response output against the channel's AppendResponseFrame, the
// reference: answers of every size, written in writes of random sizes while
// more are added, come out as exactly the frames the reference encodes; bytes
// given out stay put; and each held answer is let go once written.
#include "programs/peer/src/ResponseOutput.h"
#include "standins/kivIPC/src/Frame.h"

#include <lua.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

struct LuaClose {
  void operator()(lua_State* L) const { lua_close(L); }
};

class ResponseOutputTest : public ::testing::Test {
 protected:
  ResponseOutputTest() : L_(luaL_newstate()) {}

  // The bytes held as the handler holds an answer: a copy up to the limit,
  // else a Lua string.
  HeldString Hold(const std::string& bytes) {
    if (bytes.size() <= HeldString::kCopyLimit) return HeldString(bytes);
    lua_pushlstring(L_.get(), bytes.data(), bytes.size());
    size_t n = 0;
    const char* s = lua_tolstring(L_.get(), -1, &n);
    const int ref = luaL_ref(L_.get(), LUA_REGISTRYINDEX);
    refs_.insert(ref);  // a reference let go is made again
    return HeldString(L_.get(), ref, s, n);
  }

  // How many of the references made still hold a string.
  int StillHeld() {
    int held = 0;
    for (int ref : refs_) {
      if (lua_rawgeti(L_.get(), LUA_REGISTRYINDEX, ref) == LUA_TSTRING) ++held;
      lua_pop(L_.get(), 1);
    }
    return held;
  }

  std::unique_ptr<lua_State, LuaClose> L_;
  std::set<int> refs_;
};

// Takes up to `most` bytes of output, as a write would.
std::string WriteSome(ResponseOutput& output, size_t most) {
  ResponseOutput::Piece pieces[4];
  const size_t count = output.Pending(pieces, 4);
  std::string written;
  for (size_t i = 0; i < count && written.size() < most; ++i) {
    written.append(pieces[i].data, std::min(pieces[i].size, most - written.size()));
  }
  output.Wrote(written.size());
  return written;
}

TEST_F(ResponseOutputTest, WritesExactlyTheFramesOfTheReference) {
  std::mt19937 random(1224);
  const size_t sizes[] = {0, 1, HeldString::kCopyLimit, HeldString::kCopyLimit + 1, 100000,
                          3 << 20};
  const size_t writes[] = {1, 7, 9000, 1 << 20, 8 << 20};
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ResponseOutput output;
    std::string expected;
    std::string written;
    const size_t most = writes[random() % std::size(writes)];
    for (int i = 0; i < 12; ++i) {
      std::string data(sizes[random() % std::size(sizes)], '\0');
      for (char& c : data) c = static_cast<char>(random());
      const auto id = static_cast<int32_t>(random());
      ASSERT_TRUE(kivipc::AppendResponseFrame(expected, id, data.data(), data.size()));

      // What has been given out stays where it is while answers are added.
      ResponseOutput::Piece before[4];
      const size_t count = output.Pending(before, 4);
      const std::string first = count > 0 ? std::string(before[0].data, before[0].size) : "";
      ASSERT_TRUE(output.Add(id, Hold(data)));
      ResponseOutput::Piece after[4];
      ASSERT_GE(output.Pending(after, 4), count);
      if (count > 0) {
        EXPECT_EQ(after[0].data, before[0].data);
        EXPECT_EQ(std::string(after[0].data, after[0].size), first);
      }
      if (random() % 2 == 0) written += WriteSome(output, most);
      EXPECT_EQ(output.Bytes(), expected.size() - written.size()) << "the bytes still to write";
    }
    while (!output.Empty()) written += WriteSome(output, most);
    EXPECT_EQ(output.Bytes(), 0u);
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected) << "the written bytes differ from the reference's frames";
    EXPECT_EQ(StillHeld(), 0) << "every answer is let go once written";
  }
}

TEST_F(ResponseOutputTest, ALuaStringIsHeldUntilItsLastByteIsWritten) {
  ResponseOutput output;
  ASSERT_TRUE(output.Add(1, Hold(std::string(HeldString::kCopyLimit, 's'))));
  EXPECT_EQ(StillHeld(), 0) << "a copy";
  ASSERT_TRUE(output.Add(2, Hold(std::string(HeldString::kCopyLimit + 1, 'l'))));
  EXPECT_EQ(StillHeld(), 1);
  WriteSome(output, 13 + HeldString::kCopyLimit + 13 + HeldString::kCopyLimit);
  EXPECT_EQ(StillHeld(), 1) << "one byte is still to go";
  EXPECT_EQ(WriteSome(output, 100), "l");
  EXPECT_TRUE(output.Empty());
  EXPECT_EQ(StillHeld(), 0);
}

TEST_F(ResponseOutputTest, AnAnswerLargerThanAFrameAddsNothing) {
  ResponseOutput output;
  EXPECT_FALSE(output.Add(3, Hold(std::string(kivipc::kMaxFrameSize - 8, 'x'))));
  EXPECT_TRUE(output.Empty());
  EXPECT_EQ(StillHeld(), 0);
  ASSERT_TRUE(output.Add(4, Hold(std::string(kivipc::kMaxFrameSize - 9, 'y'))));
  ResponseOutput::Piece pieces[2];
  ASSERT_EQ(output.Pending(pieces, 2), 2u);
  // Body 0x04010000 (the limit), type 2, id 4, data length 0x0400FFF7.
  EXPECT_EQ(std::string(pieces[0].data, pieces[0].size),
            std::string("\x00\x00\x01\x04\x02\x04\x00\x00\x00\xf7\xff\x00\x04", 13));
  EXPECT_EQ(pieces[1].size, kivipc::kMaxFrameSize - 9);
}

}  // namespace
