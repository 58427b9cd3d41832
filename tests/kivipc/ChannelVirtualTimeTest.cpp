// The channel's times under the platform's virtual clock (virtual_time.h), on
// the loopback endpoint. Virtual time is switched on once per process and
// stays on: these tests have a binary of their own.
#include "tests/kivipc/ScopedEnv.h"
#include "tests/kivipc/TestServer.h"
#include "tests/support/ParticipantThread.h"

#include "kivIPC.h"
#include "kivIPCTestHooks.h"

#include <windows.h>
#include <process.h>
#include <virtual_time.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

constexpr uint32_t kLongWait = 10000;  // ms; an event is expected well before

void Join(HANDLE thread) {
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  CloseHandle(thread);
}

// The large request's frame buffer and the large answer's packet block stay
// kept while the channel's waits end within a virtual second of their last
// use, and go with the first wait that ends later: idle time is virtual time.
TEST(ChannelVirtualTimeTest, KeptBuffersGoOnceUnusedForAVirtualSecond) {
  WinapiVirtualTimeEnable();
  ScopedEnv env("KIV_IPC_ENDPOINT", "loopback:");
  LoopbackTestServer peer;
  ASSERT_TRUE(peer.Listening()) << peer.Error();
  const KivChannel channel = ChannelCreate(1);
  ASSERT_NE(channel, 0u);
  ASSERT_TRUE(peer.Accept());
  const uint64_t start = GetTickCount64();

  // The link takes part of the request at once: the channel queues the rest
  // in a buffer it keeps once the peer has read it all.
  const std::string request(4u << 20, 'q'), answer(4u << 20, 'a');
  bool answered = false;
  auto serve = [&] {
    kivipc::Frame frame;
    answered = peer.ReadFrame(frame) && frame.bytes == request && peer.Respond(frame.id, answer);
  };
  HANDLE server = StartParticipant(&serve);
  ASSERT_NE(server, nullptr);
  const int32_t id =
      ChannelSendRequest(channel, "dest", request.data(), static_cast<int32_t>(request.size()));
  EXPECT_NE(id, 0);
  EXPECT_EQ(ChannelWaitForEvent(channel, kLongWait), KIV_EVENT_PACKET);
  SharePacket* packet = ChannelGetRecvPacket(channel);
  Join(server);
  EXPECT_TRUE(answered) << peer.Error();
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(packet->requestId, id);
  EXPECT_TRUE(std::string(packet->data, static_cast<size_t>(packet->length)) == answer);
  DestroySharePacket(packet);
  EXPECT_EQ(GetTickCount64() - start, 0u) << "the exchange took no virtual time";

  // Each wait's limit is soft: it ends when a sleeping participant's hard
  // deadline moves the clock to or past it.
  struct Step {
    DWORD sleepMs;
    uint32_t waitMs;
    uint64_t clockMs;  // virtual time since the last use when the wait ends
    bool kept;
  };
  const Step steps[] = {{900, 800, 900, true}, {300, 200, 1200, false}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.clockMs);
    auto sleep = [&step] { Sleep(step.sleepMs); };
    HANDLE sleeper = StartParticipant(&sleep);
    ASSERT_NE(sleeper, nullptr);
    EXPECT_EQ(ChannelWaitForEvent(channel, step.waitMs), KIV_EVENT_NONE);
    Join(sleeper);
    EXPECT_EQ(GetTickCount64() - start, step.clockMs);
    uint64_t spare = 0, blocks = 0, bytes = 0;
    ASSERT_TRUE(KivTestSpareFrameBytes(channel, &spare));
    KivTestPacketCache(&blocks, &bytes);
    if (step.kept) {
      EXPECT_GE(spare, request.size());
      EXPECT_EQ(blocks, 1u);
      EXPECT_GE(bytes, answer.size());
    } else {
      EXPECT_EQ(spare, 0u);
      EXPECT_EQ(blocks, 0u);
      EXPECT_EQ(bytes, 0u);
    }
  }
  ChannelClose(channel);
  ChannelDestroy(channel);
}

}  // namespace
