// The channel against an in-test peer that controls every byte on the wire.
#include "tests/kivipc/DebugCapture.h"
#include "tests/kivipc/ScopedEnv.h"
#include "tests/kivipc/SizedSendBuffer.h"
#include "tests/kivipc/TestEndpoint.h"
#include "tests/kivipc/TestServer.h"

#include "kivIPC.h"
#include "kivIPCTestHooks.h"
#include "standins/kivIPC/src/Frame.h"
#include "standins/kivIPC/src/PacketBlocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kLongWait = 10000;  // ms; an event is expected well before

std::string U32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

// KIVIPC_TEST_TRANSPORT=loopback runs the tests over the loopback endpoint
// instead of a socket (a pipe): the channel must behave the same.
bool OverLoopback() {
  const char* transport = std::getenv("KIVIPC_TEST_TRANSPORT");
  return transport != nullptr && std::string(transport) == "loopback";
}

class ChannelTest : public ::testing::Test {
 protected:
  ChannelTest()
      : env_("KIV_IPC_ENDPOINT", OverLoopback() ? "loopback:" : endpoint_.Path().c_str()) {}

  void SetUp() override {
    if (OverLoopback()) {
      server_ = std::make_unique<LoopbackTestServer>();
    } else {
      server_ = std::make_unique<TestServer>(endpoint_.Path());
    }
    ASSERT_TRUE(server_->Listening()) << server_->Error();
    channel_ = ChannelCreate(1);
    ASSERT_NE(channel_, 0u);
    ASSERT_TRUE(server_->Accept());
  }

  void TearDown() override {
    if (channel_ != 0) {
      ChannelClose(channel_);
      ChannelDestroy(channel_);
    }
  }

  int32_t Send(const std::string& payload, const char* app = "dest") {
    return ChannelSendRequest(channel_, app, payload.data(), static_cast<int32_t>(payload.size()));
  }

  TestEndpoint endpoint_;
  ScopedEnv env_;
  std::unique_ptr<TestPeer> server_;
  KivChannel channel_ = 0;
};

TEST_F(ChannelTest, RequestsCarryNameAndPayloadUnderFreshIds) {
  const std::string payload("ping\0" "1\0", 7);
  std::set<int32_t> seen;
  int32_t last = 0;
  for (int i = 0; i < 1000; ++i) {
    const int32_t id = Send(payload, i % 2 == 0 ? "dest" : "");
    ASSERT_GT(id, last) << "fresh, nonzero and rising";
    last = id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);

  for (int i = 0; i < 1000; ++i) {
    kivipc::Frame frame;
    ASSERT_TRUE(server_->ReadFrame(frame)) << server_->Error();
    EXPECT_EQ(frame.type, kivipc::FrameType::Request);
    EXPECT_EQ(frame.app, i % 2 == 0 ? "dest" : "");
    EXPECT_EQ(frame.bytes, payload);
    EXPECT_EQ(seen.count(frame.id), 1u);
  }
}

// A channel whose ids start just below the end of their range.
class IdRangeEndTest : public ChannelTest {
 protected:
  void SetUp() override {
    KivTestSetFirstRequestId(std::numeric_limits<int32_t>::max() - 1);
    ChannelTest::SetUp();
  }
  void TearDown() override {
    ChannelTest::TearDown();
    KivTestSetFirstRequestId(0);
  }
};

TEST_F(IdRangeEndTest, SendsGoOnAcrossTheEndOfTheIdRangeAndWrapToOne) {
  const int32_t max = std::numeric_limits<int32_t>::max();
  std::vector<int32_t> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(Send("q" + std::to_string(i)));
  EXPECT_EQ(ids, (std::vector<int32_t>{max - 1, max, 1, 2}));
  for (int i = 0; i < 4; ++i) {
    kivipc::Frame frame;
    ASSERT_TRUE(server_->ReadFrame(frame)) << server_->Error();
    EXPECT_EQ(frame.id, ids[i]);
    EXPECT_EQ(frame.bytes, "q" + std::to_string(i));
    ASSERT_TRUE(server_->Respond(frame.id, "a" + std::to_string(i)));
  }
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(ChannelWaitForEvent(channel_, kLongWait), KIV_EVENT_PACKET);
    SharePacket* packet = ChannelGetRecvPacket(channel_);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(packet->requestId, ids[i]);
    EXPECT_EQ(std::string(packet->data, static_cast<size_t>(packet->length)),
              "a" + std::to_string(i));
    DestroySharePacket(packet);
  }
}

TEST_F(ChannelTest, InvalidSendsAreRefused) {
  EXPECT_EQ(ChannelSendRequest(channel_, nullptr, "x", 1), 0);
  EXPECT_EQ(ChannelSendRequest(channel_, "dest", nullptr, 1), 0);
  EXPECT_EQ(ChannelSendRequest(channel_, "dest", "x", -1), 0);
  EXPECT_EQ(ChannelSendRequest(0, "dest", "x", 1), 0);
  EXPECT_EQ(ChannelSendRequest(channel_ + 1000, "dest", "x", 1), 0);
}

TEST_F(ChannelTest, EachResponseIsOnePacketWithItsIdLengthAndBytes) {
  const std::vector<std::string> bodies = {"{\"a\":1}", "", std::string("x\0y", 3)};
  std::vector<int32_t> ids;
  for (size_t i = 0; i < bodies.size(); ++i) ids.push_back(Send("q"));
  // Answered in reverse order, as a peer may.
  for (size_t i = bodies.size(); i-- > 0;) ASSERT_TRUE(server_->Respond(ids[i], bodies[i]));

  for (size_t n = bodies.size(); n-- > 0;) {
    SCOPED_TRACE(n);
    ASSERT_EQ(ChannelWaitForEvent(channel_, kLongWait), KIV_EVENT_PACKET);
    SharePacket* packet = ChannelGetRecvPacket(channel_);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(packet->requestId, ids[n]);
    ASSERT_EQ(packet->length, static_cast<int32_t>(bodies[n].size()));
    ASSERT_NE(packet->data, nullptr);
    EXPECT_EQ(std::string(packet->data, static_cast<size_t>(packet->length)), bodies[n]);
    DestroySharePacket(packet);
  }
  EXPECT_EQ(ChannelGetRecvPacket(channel_), nullptr);
  EXPECT_EQ(ChannelWaitForEvent(channel_, 50), KIV_EVENT_NONE) << "one event per packet";
  EXPECT_FALSE(ChannelGetDisconnect(channel_, nullptr));
}

// An answer that waits untaken (the host is busy) leaves the channel asleep:
// the I/O thread has nothing to write and nothing corked, and a waiter that
// reads finds nothing more to read, so neither passes through its loop again.
TEST_F(ChannelTest, AnAnswerWaitingUntakenLetsTheChannelSleep) {
  const int32_t id = Send("q");
  kivipc::Frame frame;
  ASSERT_TRUE(server_->ReadFrame(frame)) << server_->Error();
  ASSERT_TRUE(server_->Respond(id, "a"));
  ASSERT_EQ(ChannelWaitForEvent(channel_, kLongWait), KIV_EVENT_PACKET);
  uint64_t before = 0, after = 0;
  ASSERT_TRUE(KivTestIoPasses(channel_, &before));
  // Nothing to wait for: a stretch of time must pass with nothing happening.
  EXPECT_EQ(ChannelWaitForEvent(channel_, 200), KIV_EVENT_NONE);
  ASSERT_TRUE(KivTestIoPasses(channel_, &after));
  EXPECT_GE(after - before, 1u) << "the wait read";
  EXPECT_LE(after - before, 2u);
  SharePacket* packet = ChannelGetRecvPacket(channel_);
  ASSERT_NE(packet, nullptr);
  DestroySharePacket(packet);
}

struct CacheContents {
  uint64_t blocks = 0;
  uint64_t bytes = 0;
};

CacheContents PacketCache() {
  CacheContents contents;
  KivTestPacketCache(&contents.blocks, &contents.bytes);
  return contents;
}

// The peer answers from a thread of its own: an answer larger than the
// socket takes waits for a waiter to read it.
std::future<bool> RespondLater(TestPeer& server, int32_t id, const std::string& data) {
  return std::async(std::launch::async, [&server, id, &data] { return server.Respond(id, data); });
}

// Takes the next packet, which must hold `data` exactly.
void ExpectPacket(KivChannel channel, int32_t id, const std::string& data) {
  ASSERT_EQ(ChannelWaitForEvent(channel, kLongWait), KIV_EVENT_PACKET);
  SharePacket* packet = ChannelGetRecvPacket(channel);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(packet->requestId, id);
  EXPECT_EQ(packet->length, static_cast<int32_t>(data.size()));
  EXPECT_TRUE(std::string(packet->data, static_cast<size_t>(packet->length)) == data) << id;
  EXPECT_EQ(packet->data[data.size()], '\0');
  DestroySharePacket(packet);
}

// A large packet's block is kept when it is given back, and the next large
// packet that fits is read into it, with nothing of the old bytes in what it
// says; blocks left unused for a second are freed, and so is every block once
// the last channel is gone.
TEST_F(ChannelTest, LargePacketBlocksAreKeptForReuseAndFreedWhenIdle) {
  ASSERT_EQ(PacketCache().blocks, 0u);
  const std::string first(3u << 20, 'x');
  std::future<bool> answer = RespondLater(*server_, 1, first);
  ExpectPacket(channel_, 1, first);
  ASSERT_TRUE(answer.get());
  const CacheContents kept = PacketCache();
  EXPECT_EQ(kept.blocks, 1u);
  EXPECT_GE(kept.bytes, sizeof(SharePacket) + first.size() + 1);

  ASSERT_TRUE(server_->Respond(2, "small"));
  ExpectPacket(channel_, 2, "small");
  EXPECT_EQ(PacketCache().blocks, 1u) << "small blocks are not kept";

  // Shorter than the old one, and different bytes: the rest of the block holds
  // old bytes, which the packet must not show.
  const std::string second((2u << 20) + 7, 'y');
  answer = RespondLater(*server_, 3, second);
  ASSERT_EQ(ChannelWaitForEvent(channel_, kLongWait), KIV_EVENT_PACKET);
  ASSERT_TRUE(answer.get());
  EXPECT_EQ(PacketCache().blocks, 0u) << "the kept block was taken";
  SharePacket* packet = ChannelGetRecvPacket(channel_);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(packet->length, static_cast<int32_t>(second.size()));
  EXPECT_TRUE(std::string(packet->data, second.size()) == second);
  EXPECT_EQ(packet->data[second.size()], '\0');
  DestroySharePacket(packet);
  EXPECT_EQ(PacketCache().bytes, kept.bytes) << "the same block came back";

  // Idle: a wait that times out after the idle time lets it go.
  EXPECT_EQ(ChannelWaitForEvent(channel_, 1200), KIV_EVENT_NONE);
  EXPECT_EQ(PacketCache().blocks, 0u);

  answer = RespondLater(*server_, 4, first);
  ExpectPacket(channel_, 4, first);
  ASSERT_TRUE(answer.get());
  EXPECT_EQ(PacketCache().blocks, 1u);
  ChannelClose(channel_);
  ChannelDestroy(channel_);
  channel_ = 0;
  EXPECT_EQ(PacketCache().blocks, 0u) << "no channel is left";
}

// A kept block serves only a packet that fills more than half of it: a
// smaller large answer gets a block of its own size, and the kept block waits
// for one it fits.
TEST_F(ChannelTest, AKeptBlockServesOnlyAPacketOfMoreThanHalfItsSize) {
  const std::string large(6u << 20, 'l');
  std::future<bool> answer = RespondLater(*server_, 1, large);
  ExpectPacket(channel_, 1, large);
  ASSERT_TRUE(answer.get());
  const CacheContents kept = PacketCache();
  ASSERT_EQ(kept.blocks, 1u);

  struct Case {
    int32_t id;
    size_t length;
    bool reusesKept;
  };
  // The 6 MiB block is taken only by the last; the second packet's own block
  // is kept after it, too small for the third.
  const Case cases[] = {
      {2, 300u << 10, false},      // a twentieth: its own block
      {3, (3u << 20) - 64, false},  // just under half
      {4, (3u << 20) + 64, true},   // over half: the kept block
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const std::string text(c.length, static_cast<char>('a' + c.id));
    answer = RespondLater(*server_, c.id, text);
    ASSERT_EQ(ChannelWaitForEvent(channel_, kLongWait), KIV_EVENT_PACKET);
    ASSERT_TRUE(answer.get());
    SharePacket* packet = ChannelGetRecvPacket(channel_);
    ASSERT_NE(packet, nullptr);
    EXPECT_TRUE(std::string(packet->data, packet->length) == text);
    EXPECT_EQ(kivipc::PacketDataRoom(packet), c.reusesKept ? kept.bytes - sizeof(SharePacket) - 1 : c.length);
    DestroySharePacket(packet);
  }
}

uint64_t SpareFrameBytes(KivChannel channel) {
  uint64_t bytes = 0;
  EXPECT_TRUE(KivTestSpareFrameBytes(channel, &bytes));
  return bytes;
}

// The rest of a large send that the connection did not take at once goes to
// the queue in a buffer kept from the large frame before it, which is freed
// once a wait times out after it has lain unused for a second. The sends are
// 4 MiB larger than what the socket's send buffer takes.
TEST_F(ChannelTest, ALargeSendsBufferIsKeptForTheNextAndFreedWhenIdle) {
  const size_t size = SizedSendBufferBytes() + (4u << 20);
  const std::string payloads[] = {std::string(size, 'p'), std::string(size, 'q')};
  uint64_t kept = 0;
  for (const std::string& payload : payloads) {
    const int32_t id = Send(payload);
    ASSERT_NE(id, 0);
    // A small frame behind it: once the peer has it, the large one is written
    // and its buffer kept.
    const int32_t after = Send("after");
    kivipc::Frame frame;
    ASSERT_TRUE(server_->ReadFrame(frame)) << server_->Error();
    EXPECT_EQ(frame.id, id);
    EXPECT_TRUE(frame.bytes == payload);
    ASSERT_TRUE(server_->ReadFrame(frame)) << server_->Error();
    EXPECT_EQ(frame.id, after);
    EXPECT_EQ(frame.bytes, "after");
    const uint64_t spare = SpareFrameBytes(channel_);
    EXPECT_GE(spare, payload.size()) << "the rest of the send was queued in a kept buffer";
    if (kept != 0) {
      EXPECT_EQ(spare, kept) << "the same buffer served both sends";
    }
    kept = spare;
  }
  EXPECT_EQ(ChannelWaitForEvent(channel_, 1200), KIV_EVENT_NONE);
  EXPECT_EQ(SpareFrameBytes(channel_), 0u);
}

// A wait that times out in the middle of a frame leaves what has come of it
// to the next wait, whether the frame is read through the chunk or straight
// into its packet.
TEST_F(ChannelTest, AFrameCutAcrossTimedOutWaitsArrivesWhole) {
  const std::string answers[] = {"small answer", std::string(3u << 20, 'L')};
  int32_t id = 1;
  for (const std::string& data : answers) {
    std::string frame;
    ASSERT_TRUE(kivipc::AppendResponseFrame(frame, id, data.data(), data.size()));
    // The peer writes from a thread of its own: a pipe's write waits until
    // it is read.
    const size_t cut = std::min<size_t>(frame.size() / 2, 70000);
    const std::string start = frame.substr(0, cut), rest = frame.substr(cut);
    std::future<bool> written =
        std::async(std::launch::async, [this, &start] { return server_->Write(start); });
    EXPECT_EQ(ChannelWaitForEvent(channel_, 100), KIV_EVENT_NONE) << data.size();
    ASSERT_TRUE(written.get());
    written = std::async(std::launch::async, [this, &rest] { return server_->Write(rest); });
    ExpectPacket(channel_, id, data);
    EXPECT_TRUE(written.get());
    ++id;
  }
}

// Two threads wait at once: one reads while the other sleeps, and every packet
// is announced once, to one of them. Their threads end with a read left in
// flight, which must not end the connection (on Windows a thread's end
// cancels the I/O it began).
TEST_F(ChannelTest, TwoWaitersShareTheAnnouncementsOfThePackets) {
  constexpr int kCount = 300;
  std::atomic<int> announced{0};
  const auto wait = [&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLongWait);
    while (announced < kCount && std::chrono::steady_clock::now() < end) {
      if (ChannelWaitForEvent(channel_, 50) == KIV_EVENT_PACKET) ++announced;
    }
  };
  std::thread first(wait), second(wait);
  for (int i = 1; i <= kCount; ++i) ASSERT_TRUE(server_->Respond(i, "r" + std::to_string(i)));
  first.join();
  second.join();
  EXPECT_EQ(announced.load(), kCount);
  EXPECT_EQ(ChannelWaitForEvent(channel_, 0), KIV_EVENT_NONE) << "one event per packet";
  ASSERT_TRUE(server_->Respond(kCount + 1, "after"));
  ASSERT_EQ(ChannelWaitForEvent(channel_, kLongWait), KIV_EVENT_PACKET);
  EXPECT_FALSE(ChannelGetDisconnect(channel_, nullptr));
  for (int i = 1; i <= kCount; ++i) {
    SharePacket* packet = ChannelGetRecvPacket(channel_);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(packet->requestId, i);
    EXPECT_EQ(std::string(packet->data, static_cast<size_t>(packet->length)), "r" + std::to_string(i));
    DestroySharePacket(packet);
  }
  SharePacket* last = ChannelGetRecvPacket(channel_);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->requestId, kCount + 1);
  DestroySharePacket(last);
}

TEST_F(ChannelTest, AnyIdThePeerSendsIsPassedOn) {
  for (int32_t id : {0, -1, 2147483647}) {
    ASSERT_TRUE(server_->Respond(id, "r"));
    ASSERT_EQ(ChannelWaitForEvent(channel_, kLongWait), KIV_EVENT_PACKET);
    SharePacket* packet = ChannelGetRecvPacket(channel_);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(packet->requestId, id);
    DestroySharePacket(packet);
  }
}

TEST_F(ChannelTest, DisconnectComesAfterThePacketsAndIsReportedOnce) {
  const int32_t id = Send("q");
  ASSERT_TRUE(server_->Respond(id, "last words"));
  server_->CloseClient();

  EXPECT_EQ(ChannelWaitForEvent(channel_, kLongWait), KIV_EVENT_PACKET);
  EXPECT_EQ(ChannelWaitForEvent(channel_, kLongWait), KIV_EVENT_DISCONNECT);
  EXPECT_TRUE(ChannelGetDisconnect(channel_, nullptr));
  EXPECT_EQ(ChannelWaitForEvent(channel_, 50), KIV_EVENT_NONE) << "reported once only";

  SharePacket* packet = ChannelGetRecvPacket(channel_);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(std::string(packet->data, static_cast<size_t>(packet->length)), "last words");
  DestroySharePacket(packet);

  EXPECT_EQ(Send("q"), 0) << "send after the peer has gone";
}

TEST_F(ChannelTest, CloseWakesABlockedWaitAndLaterWaitsReturnAtOnce) {
  std::atomic<bool> waiting{false};
  int32_t result = -1;
  const auto start = std::chrono::steady_clock::now();
  std::thread waiter([&] {
    waiting = true;
    result = ChannelWaitForEvent(channel_, 60000);
  });
  while (!waiting) std::this_thread::yield();
  EXPECT_EQ(ChannelClose(channel_), 1);
  waiter.join();
  EXPECT_EQ(result, KIV_EVENT_NONE);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ChannelWaitForEvent(channel_, 60000), KIV_EVENT_NONE);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30))
      << "no wait ran to its limit";
  EXPECT_EQ(Send("q"), 0) << "send after close";
  EXPECT_FALSE(ChannelGetDisconnect(channel_, nullptr)) << "our own close is no disconnect";
  EXPECT_EQ(ChannelDestroy(channel_), 1);
  EXPECT_EQ(ChannelDestroy(channel_), 0);
  EXPECT_EQ(ChannelWaitForEvent(channel_, 60000), KIV_EVENT_NONE) << "destroyed handle";
  channel_ = 0;
}

TEST_F(ChannelTest, SendAndFetchOnOneThreadWhileAnotherWaits) {
  // The module's pattern: the event thread only waits, the host thread sends,
  // fetches and gives packets back.
  constexpr int kCount = 200;
  std::atomic<int> events{0};
  std::thread waiter([&] {
    while (events < kCount) {
      if (ChannelWaitForEvent(channel_, kLongWait) != KIV_EVENT_PACKET) break;
      ++events;
    }
  });
  std::thread echo([&] {
    for (int i = 0; i < kCount; ++i) {
      kivipc::Frame frame;
      if (!server_->ReadFrame(frame) || !server_->Respond(frame.id, frame.bytes)) break;
    }
  });
  std::set<int32_t> sent;
  int fetched = 0;
  for (int i = 0; i < kCount; ++i) {
    sent.insert(Send("n" + std::to_string(i)));
    while (SharePacket* packet = ChannelGetRecvPacket(channel_)) {
      EXPECT_EQ(sent.count(packet->requestId), 1u);
      ++fetched;
      DestroySharePacket(packet);
    }
  }
  echo.join();
  waiter.join();
  while (SharePacket* packet = ChannelGetRecvPacket(channel_)) {
    ++fetched;
    DestroySharePacket(packet);
  }
  EXPECT_EQ(events.load(), kCount);
  EXPECT_EQ(fetched, kCount);
}

TEST_F(ChannelTest, ConcurrentSendsOfAnySizeArriveWholeInIdOrder) {
  // Senders write their frame themselves while nothing is queued and leave the
  // rest to the I/O thread: frames larger than the socket takes at once, sent
  // from several threads, must still arrive whole, unmixed, and in id order.
  constexpr int kThreads = 4;
  constexpr int kPerThread = 40;
  std::mutex mutex;
  std::map<int32_t, std::string> sent;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t + 1));
      for (int i = 0; i < kPerThread; ++i) {
        // Mostly small, now and then far beyond a socket buffer.
        const size_t size = random() % 4 == 0 ? random() % 300000 : random() % 64;
        std::string payload(size, '\0');
        for (char& c : payload) c = static_cast<char>('a' + random() % 26);
        const int32_t id = Send(payload, t % 2 == 0 ? "even" : "odd");
        std::lock_guard<std::mutex> lock(mutex);
        sent.emplace(id, std::move(payload));
      }
    });
  }
  std::vector<kivipc::Frame> received(kThreads * kPerThread);
  int count = 0;
  for (kivipc::Frame& frame : received) {
    if (!server_->ReadFrame(frame)) break;
    ++count;
  }
  for (std::thread& sender : senders) sender.join();
  ASSERT_EQ(count, kThreads * kPerThread);
  EXPECT_EQ(sent.count(0), 0u);  // no send was refused
  int32_t previous = 0;
  for (const kivipc::Frame& frame : received) {
    EXPECT_GT(frame.id, previous);
    previous = frame.id;
    auto it = sent.find(frame.id);
    ASSERT_NE(it, sent.end()) << frame.id;
    EXPECT_EQ(frame.bytes, it->second) << "request " << frame.id;
  }
}

TEST_F(ChannelTest, SendQueueIsBounded) {
  // The in-test peer reads nothing until the end, so frames pile up in the queue.
  std::string big(KIV_IPC_MAX_FRAME_SIZE, 'x');
  EXPECT_EQ(Send(big), 0) << "a frame over the size limit never fits";

  big.resize(40u << 20);
  const int32_t first = Send(big);
  EXPECT_NE(first, 0);
  EXPECT_EQ(Send(big), 0) << "would go past KIV_IPC_MAX_SEND_QUEUE";
  const int32_t small = Send("small");
  EXPECT_NE(small, 0) << "still room for a small one";

  kivipc::Frame frame;
  ASSERT_TRUE(server_->ReadFrame(frame)) << "nothing lost once the peer reads";
  EXPECT_EQ(frame.id, first);
  EXPECT_EQ(frame.bytes.size(), big.size());
  ASSERT_TRUE(server_->ReadFrame(frame));
  EXPECT_EQ(frame.id, small);
  EXPECT_EQ(frame.bytes, "small");
}

struct BadStream {
  const char* name;
  std::string bytes;
  const char* report;
};

TEST_F(ChannelTest, BadFramesCloseTheConnectionWithAReport) {
  const BadStream cases[] = {
      {"over the size limit", U32(0x7FFFFFFF),
       "kivIPC: bad frame from the peer: frame of 2147483647 bytes exceeds the limit of "
       "67174400 bytes; connection closed"},
      {"empty", U32(0), "kivIPC: bad frame from the peer: empty frame; connection closed"},
      {"unknown type", U32(9) + "\x05" + U32(1) + U32(0),
       "kivIPC: bad frame from the peer: frame of unknown type 5; connection closed"},
      {"lengths that do not add up", U32(9) + "\x02" + U32(1) + U32(100),
       "kivIPC: bad frame from the peer: malformed frame: its fields do not fill its length "
       "of 9 bytes; connection closed"},
      {"a request", U32(13) + "\x01" + U32(1) + U32(0) + U32(0),
       "kivIPC: bad frame from the peer: a request where a response was expected; "
       "connection closed"},
      {"cut off by the peer leaving", U32(100) + "\x02",
       "kivIPC: the peer left in the middle of a frame; connection closed"},
  };
  for (const BadStream& c : cases) {
    SCOPED_TRACE(c.name);
    if (channel_ == 0) {
      channel_ = ChannelCreate(1);
      ASSERT_NE(channel_, 0u);
      ASSERT_TRUE(server_->Accept());
    }
    DebugCapture capture;
    ASSERT_TRUE(server_->Write(c.bytes));
    if (std::string(c.name).rfind("cut off", 0) == 0) server_->CloseClient();
    EXPECT_EQ(ChannelWaitForEvent(channel_, kLongWait), KIV_EVENT_DISCONNECT);
    EXPECT_TRUE(ChannelGetDisconnect(channel_, nullptr));
    EXPECT_EQ(ChannelGetRecvPacket(channel_), nullptr);
    EXPECT_EQ(Send("q"), 0);
    const auto reports = capture.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], c.report);
    ChannelDestroy(channel_);
    channel_ = 0;
  }
}

TEST_F(ChannelTest, AnswersBeforeABadFrameInTheSameWriteComeBeforeTheDisconnect) {
  // The packets of one read are queued together: a bad frame behind good ones
  // in the same write must not take them along.
  std::string bytes;
  for (int32_t id = 1; id <= 3; ++id) {
    ASSERT_TRUE(kivipc::AppendResponseFrame(bytes, id, "r", 1));
  }
  bytes += U32(0);
  DebugCapture capture;
  ASSERT_TRUE(server_->Write(bytes));
  for (int32_t id = 1; id <= 3; ++id) {
    ASSERT_EQ(ChannelWaitForEvent(channel_, kLongWait), KIV_EVENT_PACKET) << id;
    SharePacket* packet = ChannelGetRecvPacket(channel_);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(packet->requestId, id);
    EXPECT_EQ(std::string(packet->data, static_cast<size_t>(packet->length)), "r");
    DestroySharePacket(packet);
  }
  EXPECT_EQ(ChannelWaitForEvent(channel_, kLongWait), KIV_EVENT_DISCONNECT);
  EXPECT_EQ(ChannelGetRecvPacket(channel_), nullptr);
  const auto reports = capture.Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "kivIPC: bad frame from the peer: empty frame; connection closed");
}

}  // namespace

// Received data is bounded: a peer that writes faster than the packets are
// fetched finds the channel no longer reading once the untaken packets reach
// the limit; its writes wait, and every answer still arrives, in order.
struct Flood {
  const char* name;
  uint32_t limit;     // the channel's receive limit; 0: KIV_IPC_MAX_RECEIVE_BACKLOG
  size_t dataSize;    // bytes of each answer
  int32_t count;      // answers the peer writes in one go
};

void PrintTo(const Flood& c, std::ostream* os) { *os << c.name; }

class FloodTest : public ChannelTest, public ::testing::WithParamInterface<Flood> {
 protected:
  void SetUp() override {
    KivTestSetReceiveLimit(GetParam().limit);
    ChannelTest::SetUp();
  }
  void TearDown() override {
    ChannelTest::TearDown();
    KivTestSetReceiveLimit(0);
  }

  uint64_t Backlog() {
    uint64_t bytes = 0;
    EXPECT_TRUE(KivTestReceiveBacklog(channel_, &bytes, nullptr));
    return bytes;
  }
};

// The module's event thread: waits again after every packet, and counts the
// packets announced, until a wait ends with something else.
class Waiter {
 public:
  explicit Waiter(KivChannel channel, uint32_t timeoutMs = kLongWait)
      : thread_([this, channel, timeoutMs] {
          int32_t event;
          while ((event = ChannelWaitForEvent(channel, timeoutMs)) == KIV_EVENT_PACKET) {
            std::lock_guard<std::mutex> lock(mutex_);
            ++announced_;
            changed_.notify_all();
          }
          std::lock_guard<std::mutex> lock(mutex_);
          last_ = event;
          done_ = true;
          changed_.notify_all();
        }) {}
  ~Waiter() {
    if (thread_.joinable()) thread_.join();
  }

  // Waits up to kLongWait until more than `count` packets were announced.
  bool AwaitAnnounced(int32_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kLongWait),
                             [&] { return announced_ > count; });
  }
  // The event that ended the waits, once they end within kLongWait; -1 else.
  int32_t Last() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(kLongWait), [&] { return done_; });
    return done_ ? last_ : -1;
  }
  int32_t Announced() {
    std::lock_guard<std::mutex> lock(mutex_);
    return announced_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int32_t announced_ = 0;
  int32_t last_ = -1;
  bool done_ = false;
  std::thread thread_;
};

// The answer with index i: its id and its bytes, distinct for every i.
int32_t FloodId(int32_t i) { return 1000000 + i; }  // no request has these ids
std::string FloodData(int32_t i, size_t size) {
  std::string data(size, static_cast<char>('a' + i % 26));
  const std::string tag = std::to_string(i) + ";";
  data.replace(0, std::min(tag.size(), size), tag, 0, std::min(tag.size(), size));
  return data;
}

TEST_P(FloodTest, ReadingStopsAtTheLimitAndResumesAsPacketsAreTaken) {
  const Flood& flood = GetParam();
  const uint64_t limit = flood.limit != 0 ? flood.limit : KIV_IPC_MAX_RECEIVE_BACKLOG;
  // A packet's bytes as the channel counts them, and the most one read of
  // 64 KiB can add on top of the limit: the frame it completes plus every whole
  // frame it holds.
  const uint64_t packetBytes = sizeof(SharePacket) + flood.dataSize + 1;
  const uint64_t wireBytes = kivipc::kFrameHeaderSize + 9 + flood.dataSize;
  const uint64_t bound = limit + (65536 / wireBytes + 1) * packetBytes;

  std::string stream;
  for (int32_t i = 0; i < flood.count; ++i) {
    ASSERT_TRUE(kivipc::AppendResponseFrame(stream, FloodId(i), FloodData(i, flood.dataSize).data(),
                                            flood.dataSize));
  }
  // More than the limit and what the buffers on the way can hold.
  ASSERT_GT(stream.size(), bound + (4u << 20));
  std::promise<void> writtenPromise;
  std::future<void> written = writtenPromise.get_future();
  std::thread peer([&] {
    EXPECT_TRUE(server_->Write(stream));
    writtenPromise.set_value();
    server_->CloseClient();
  });

  // The waits announce packets that nobody takes: the waiter stops reading
  // with the backlog at the limit, and the peer's write cannot finish.
  Waiter waiter(channel_);
  ASSERT_TRUE(KivTestAwaitReadingHeldBack(channel_, kLongWait));
  uint64_t backlog = 0;
  bool heldBack = false;
  ASSERT_TRUE(KivTestReceiveBacklog(channel_, &backlog, &heldBack));
  EXPECT_TRUE(heldBack);
  EXPECT_GE(backlog, limit);
  EXPECT_LE(backlog, bound);
  // The peer's write still waits a while later (a channel reading on would
  // take the whole flood in far less), and the channel has read nothing more.
  EXPECT_EQ(written.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_EQ(Backlog(), backlog);
  EXPECT_LT(waiter.Announced(), flood.count);

  // Each take may bring the backlog under the limit, and must then wake the
  // waiter, which reads on.
  uint64_t largest = backlog;
  for (int32_t i = 0; i < flood.count; ++i) {
    ASSERT_TRUE(waiter.AwaitAnnounced(i)) << i;
    SharePacket* packet = ChannelGetRecvPacket(channel_);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(packet->requestId, FloodId(i));
    const bool same = std::string(packet->data, static_cast<size_t>(packet->length)) ==
                      FloodData(i, flood.dataSize);
    DestroySharePacket(packet);
    ASSERT_TRUE(same) << "answer " << i << " is not the one sent " << i << "th";
    largest = std::max(largest, Backlog());
  }
  peer.join();
  EXPECT_EQ(written.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_LE(largest, bound);
  EXPECT_EQ(Backlog(), 0u);
  // The peer's end comes after all it wrote, as a clean disconnect.
  EXPECT_EQ(waiter.Last(), KIV_EVENT_DISCONNECT);
  EXPECT_EQ(waiter.Announced(), flood.count);
  EXPECT_EQ(ChannelGetRecvPacket(channel_), nullptr);
}

TEST_P(FloodTest, ClosingWhileReadingIsHeldBackEndsTheChannel) {
  const Flood& flood = GetParam();
  std::string stream;
  for (int32_t i = 0; i < flood.count; ++i) {
    ASSERT_TRUE(kivipc::AppendResponseFrame(stream, FloodId(i), FloodData(i, flood.dataSize).data(),
                                            flood.dataSize));
  }
  std::thread peer([&] { EXPECT_FALSE(server_->Write(stream)) << "the channel went away"; });
  const auto start = std::chrono::steady_clock::now();
  Waiter waiter(channel_, 60000);
  ASSERT_TRUE(KivTestAwaitReadingHeldBack(channel_, kLongWait));
  EXPECT_EQ(ChannelClose(channel_), 1);
  EXPECT_EQ(waiter.Last(), KIV_EVENT_NONE) << "the held-back wait ends with the close";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(ChannelDestroy(channel_), 1);  // joins the I/O thread
  channel_ = 0;
  peer.join();
}

INSTANTIATE_TEST_SUITE_P(
    Answers, FloodTest,
    ::testing::Values(Flood{"StrayAnswersAtAnIdleHost", 64 * 1024, 100, 60000},
                      Flood{"LargeAnswersWhileTheHostIsBusy", 1u << 20, 512 * 1024, 24},
                      Flood{"AtTheDefaultLimit", 0, 24u << 20, 5}),
    [](const ::testing::TestParamInfo<Flood>& info) { return std::string(info.param.name); });

// Sends made while a batch of received packets is taken are held and written
// together: every frame must still reach the peer, whole, in id order, however
// the batch ends, and with another thread sending meanwhile.
struct Batch {
  const char* name;
  int answers;         // packets waiting before the first take
  int taken;           // packets the test takes
  int sendsPerTake;    // requests sent after each take
  bool sendAfterLast;  // whether the last take is followed by sends too
  size_t payloadSize;  // bytes of each request sent after a take
  int otherSends;      // requests sent by another thread meanwhile
};

void PrintTo(const Batch& c, std::ostream* os) { *os << c.name; }

class BatchTest : public ChannelTest, public ::testing::WithParamInterface<Batch> {};

TEST_P(BatchTest, SendsMadeWhileTakingABatchAllArriveInIdOrder) {
  const Batch& batch = GetParam();
  for (int i = 1; i <= batch.answers; ++i) ASSERT_TRUE(server_->Respond(i, "a"));
  for (int i = 0; i < batch.answers; ++i) {
    ASSERT_EQ(ChannelWaitForEvent(channel_, kLongWait), KIV_EVENT_PACKET) << i;
  }

  std::mutex mutex;
  std::map<int32_t, std::string> sent;
  const auto record = [&](int32_t id, std::string payload) {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_TRUE(sent.emplace(id, std::move(payload)).second) << id;
  };
  std::thread other([&] {
    for (int i = 0; i < batch.otherSends; ++i) {
      const std::string payload = "other " + std::to_string(i);
      record(Send(payload), payload);
    }
  });
  for (int i = 1; i <= batch.taken; ++i) {
    SharePacket* packet = ChannelGetRecvPacket(channel_);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(packet->requestId, i);
    DestroySharePacket(packet);
    if (i == batch.taken && !batch.sendAfterLast) break;
    for (int k = 0; k < batch.sendsPerTake; ++k) {
      std::string payload(batch.payloadSize, static_cast<char>('a' + (i + k) % 26));
      payload.replace(0, std::min(payload.size(), size_t{8}), std::to_string(i * 100 + k), 0,
                      std::min(payload.size(), size_t{8}));
      record(Send(payload), payload);
    }
  }
  other.join();

  // The peer reads them all without the test taking anything more: a batch
  // that stops with packets still waiting must not hold its frames back.
  const size_t expected = sent.size();
  ASSERT_EQ(sent.count(0), 0u) << "no send was refused";
  int32_t previous = 0;
  for (size_t n = 0; n < expected; ++n) {
    kivipc::Frame frame;
    ASSERT_TRUE(server_->ReadFrame(frame)) << "frame " << n << " of " << expected;
    EXPECT_GT(frame.id, previous);
    previous = frame.id;
    auto it = sent.find(frame.id);
    ASSERT_NE(it, sent.end()) << frame.id;
    EXPECT_EQ(frame.app, "dest");
    EXPECT_EQ(frame.bytes, it->second) << "request " << frame.id;
  }
  for (int i = batch.taken; i < batch.answers; ++i) {
    SharePacket* packet = ChannelGetRecvPacket(channel_);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(packet->requestId, i + 1);
    DestroySharePacket(packet);
  }
  EXPECT_EQ(ChannelGetRecvPacket(channel_), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Batches, BatchTest,
    ::testing::Values(Batch{"TwoSendsPerPacket", 50, 50, 2, true, 16, 0},
                      Batch{"NoSendAfterTheLastPacket", 50, 50, 1, false, 16, 0},
                      Batch{"TakingStopsWithPacketsWaiting", 50, 10, 1, true, 16, 0},
                      Batch{"NothingSentButTheLastTake", 5, 5, 0, true, 16, 0},
                      Batch{"AnotherThreadSendsMeanwhile", 200, 200, 1, true, 16, 300},
                      Batch{"FramesLargerThanTheCork", 20, 20, 2, true, 40000, 0},
                      Batch{"OneFrameBeyondTheCork", 4, 2, 1, true, 200000, 0}),
    [](const ::testing::TestParamInfo<Batch>& info) { return std::string(info.param.name); });

// A request larger than the connection takes at once, sent while the peer
// waits to read it: the connection takes the first part, the rest waits in the
// send queue, and the peer's reads must move it on. The request and the small
// ones sent behind it arrive whole, and the peer's answers (each request's
// size) all come back.
struct LargeRequest {
  const char* name;
  size_t size;  // bytes of the large request's payload
};

void PrintTo(const LargeRequest& c, std::ostream* os) { *os << c.name; }

class LargeRequestTest : public ChannelTest,
                         public ::testing::WithParamInterface<LargeRequest> {};

TEST_P(LargeRequestTest, ArrivesWholeWithTheSmallOnesBehindIt) {
  constexpr int kSmall = 10;
  // Once the peer has answered "ready", it waits for the next frame.
  const int32_t ready = Send("ready");
  std::vector<std::string> requests;  // what the peer read, as "id size"
  std::thread peer([&] {
    kivipc::Frame frame;
    while (static_cast<int>(requests.size()) < 2 + kSmall && server_->ReadFrame(frame)) {
      requests.push_back(std::to_string(frame.id) + " " + std::to_string(frame.bytes.size()));
      if (!server_->Respond(frame.id, std::to_string(frame.bytes.size()))) break;
    }
  });
  ASSERT_EQ(ChannelWaitForEvent(channel_, kLongWait), KIV_EVENT_PACKET);
  SharePacket* packet = ChannelGetRecvPacket(channel_);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(packet->requestId, ready);
  DestroySharePacket(packet);

  std::vector<std::string> sent = {std::to_string(ready) + " 5"};
  const std::string large(GetParam().size, 'L');
  sent.push_back(std::to_string(Send(large)) + " " + std::to_string(large.size()));
  for (int i = 0; i < kSmall; ++i) {
    const std::string small = "small " + std::to_string(i);
    sent.push_back(std::to_string(Send(small)) + " " + std::to_string(small.size()));
  }
  std::vector<std::string> answers = {sent[0]};
  while (answers.size() < sent.size() &&
         ChannelWaitForEvent(channel_, kLongWait) == KIV_EVENT_PACKET) {
    packet = ChannelGetRecvPacket(channel_);
    ASSERT_NE(packet, nullptr);
    answers.push_back(std::to_string(packet->requestId) + " " +
                      std::string(packet->data, static_cast<size_t>(packet->length)));
    DestroySharePacket(packet);
  }
  peer.join();
  EXPECT_EQ(requests, sent);
  EXPECT_EQ(answers, sent);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, LargeRequestTest,
    ::testing::Values(LargeRequest{"JustUnder256KiB", 256 * 1024 - 1},
                      LargeRequest{"Exactly256KiB", 256 * 1024},
                      LargeRequest{"JustOver256KiB", 256 * 1024 + 1},
                      LargeRequest{"OneMiB", 1 << 20}, LargeRequest{"SixteenMiB", 16 << 20},
                      LargeRequest{"SixtyMiB", 60 << 20}),
    [](const ::testing::TestParamInfo<LargeRequest>& info) {
      return std::string(info.param.name);
    });
