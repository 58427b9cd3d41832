// The channel against an in-test peer that controls every byte on the wire.
#include "tests/kivipc/DebugCapture.h"
#include "tests/kivipc/ScopedEnv.h"
#include "tests/kivipc/TestEndpoint.h"
#include "tests/kivipc/TestServer.h"

#include "kivIPC.h"
#include "kivIPCTestHooks.h"
#include "standins/kivIPC/src/Frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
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

class ChannelTest : public ::testing::Test {
 protected:
  ChannelTest() : env_("KIV_IPC_ENDPOINT", endpoint_.Path().c_str()) {}

  void SetUp() override {
    server_ = std::make_unique<TestServer>(endpoint_.Path());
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
  std::unique_ptr<TestServer> server_;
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

  // Nobody fetches: the channel stops reading with the backlog at the limit,
  // and the peer's write cannot finish.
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
  EXPECT_EQ(ChannelWaitForEvent(channel_, 0), KIV_EVENT_PACKET);

  uint64_t largest = backlog;
  for (int32_t i = 0; i < flood.count; ++i) {
    if (i > 0) {
      ASSERT_EQ(ChannelWaitForEvent(channel_, kLongWait), KIV_EVENT_PACKET) << i;
    }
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
  EXPECT_EQ(ChannelWaitForEvent(channel_, kLongWait), KIV_EVENT_DISCONNECT);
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
  ASSERT_TRUE(KivTestAwaitReadingHeldBack(channel_, kLongWait));
  EXPECT_EQ(ChannelClose(channel_), 1);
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
