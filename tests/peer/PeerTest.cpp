// kiv-peer across processes: the built program with a handler script, reached
// through the kivIPC channel.
#include "tests/kivipc/ScopedEnv.h"
#include "tests/kivipc/SizedSendBuffer.h"
#include "tests/kivipc/TempDirectory.h"
#include "tests/kivipc/TestEndpoint.h"
#include "tests/peer/PeerProcess.h"

#include "kivIPC.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#if defined(_WIN32)
#include "standins/kivIPC/src/EndpointWin32.h"

#include <windows.h>
#else
#include "standins/kivIPC/src/Endpoint.h"

#include <csignal>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

constexpr uint32_t kLongWait = 10000;  // ms; an event is expected well before

const char kHandler[] = R"lua(
local count = 0
local function hex(s)
  return (s:gsub(".", function(c) return string.format("%02X ", c:byte()) end))
end
function handle(req)
  local n = req.name
  if n == "fields" then
    return string.format("app=[%s] name=[%s] json=[%s] payload=[%s] id=%s",
      req.app, req.name, tostring(req.json), hex(req.payload), math.type(req.id))
  elseif n == "id" then return tostring(req.id)
  elseif n == "count" then count = count + 1; return tostring(count)
  elseif n == "empty" then return ""
  elseif n == "none" then return nil
  elseif n == "delay" then return { data = "after " .. req.json, delay = tonumber(req.json) }
  elseif n == "as" then return { data = "as", id = math.tointeger(tonumber(req.json)) }
  elseif n == "bye" then return { data = "bye", disconnect = true }
  elseif n == "drop" then return { disconnect = true }
  elseif n == "boom" then error("boom")
  elseif n == "number" then return 42
  elseif n == "baddelay" then return { data = "x", delay = -1 }
  elseif n == "badid" then return { data = "x", id = 2^40 }
  elseif n == "echo" then return req.json
  elseif n == "later" then return { data = req.json, delay = 100 }
  elseif n == "value" then return { value = req.value, delay = 10 }
  elseif n == "misspelt" then return { dat = "x" }
  elseif n == "mib" then
    mibs = (mibs or 0) + 1
    return string.rep(string.char(64 + mibs % 26), math.tointeger(tonumber(req.json)) << 20)
  elseif n == "mibs" then return tostring(mibs or 0)
  end
  return "unknown " .. n
end
)lua";

// A copy of a received packet, which stays valid after the library's own packet is destroyed.
struct Packet {
  int32_t id = 0;
  std::string data;
};

// Builds the name, a NUL, and then the JSON text with a NUL of its own: "delay" with "300" gives
// 10 bytes. Empty JSON is left out altogether, so the handler sees req.json as nil and not as an
// empty string.
std::string Payload(const std::string& name, const std::string& json = "") {
  std::string p = name;
  p.push_back('\0');
  if (!json.empty()) {
    p += json;
    p.push_back('\0');
  }
  return p;
}

// The exit code of a peer that ends on its own; -1 when it did not exit normally.
int ExitCode(PeerProcess& peer) {
#if defined(_WIN32)
  return static_cast<int>(peer.Wait());
#else
  const int status = peer.Wait();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

// A failed ASSERT leaves only this helper; the calling test goes on unless it checks for itself.
void WriteFile(const std::string& path, const char* text) {
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr) << path;
  std::fputs(text, f);
  std::fclose(f);
}

// A connection to the peer that sends whatever bytes a test gives it.
class RawClient {
 public:
  explicit RawClient(const std::string& endpoint) {
    std::string error;
    connected_ = kivipc::ConnectEndpoint(kivipc::ExplicitEndpoint(endpoint), connection_, error) ==
                 kivipc::ConnectResult::Connected;
    error_ = error;
  }
  ~RawClient() {
#if defined(_WIN32)
    // The handle is closed only if the connection was made; after a failed attempt there is
    // nothing to give back.
    if (connected_) ::CloseHandle(connection_);
#else
    if (connected_) ::close(connection_);
#endif
  }
  bool Connected() const { return connected_; }
  const std::string& Error() const { return error_; }

#if defined(_WIN32)
  bool Send(const char* bytes, DWORD size) {
    OVERLAPPED overlapped{};
    DWORD n = 0;
    // The global qualifier is needed: a plain WriteFile would find the helper above. A pending
    // write is not a failure, it is waited for below, which also keeps the OVERLAPPED on this
    // stack frame alive until the system is done with it.
    if (!::WriteFile(connection_, bytes, size, nullptr, &overlapped) &&
        ::GetLastError() != ERROR_IO_PENDING) {
      return false;
    }
    return ::GetOverlappedResult(connection_, &overlapped, &n, TRUE) && n == size;
  }
  // True when the peer closes the connection within the limit, sending nothing.
  bool SeesEnd(DWORD timeoutMs) {
    OVERLAPPED overlapped{};
    // The event lets the wait below have a time limit, which GetOverlappedResult with TRUE does
    // not offer.
    overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    char byte = 0;
    DWORD n = 0;
    bool ended = false;
    if (::ReadFile(connection_, &byte, 1, nullptr, &overlapped)) {
      ended = false;  // data came
    } else if (::GetLastError() == ERROR_IO_PENDING) {
      if (::WaitForSingleObject(overlapped.hEvent, timeoutMs) != WAIT_OBJECT_0) {
        ::CancelIoEx(connection_, &overlapped);
      }
      // Reached after a cancelled read too: the system may write to byte and overlapped until the
      // operation is over, so it has to be waited for before they go out of scope. A cancelled
      // read ends with an error other than ERROR_BROKEN_PIPE and so counts as no end seen.
      ended = !::GetOverlappedResult(connection_, &overlapped, &n, TRUE) &&
              ::GetLastError() == ERROR_BROKEN_PIPE;
    } else {
      ended = ::GetLastError() == ERROR_BROKEN_PIPE;
    }
    ::CloseHandle(overlapped.hEvent);
    return ended;
  }
#else
  bool Send(const char* bytes, size_t size) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; SIGPIPE would end the whole
    // test program.
    return ::send(connection_, bytes, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
  }
  bool SeesEnd(int timeoutMs) {
    pollfd eof{connection_, POLLIN, 0};
    if (::poll(&eof, 1, timeoutMs) != 1) return false;
    char byte;
    // Only 0 is an orderly end. A byte received gives 1 and an error -1, and both make this false.
    return ::recv(connection_, &byte, 1, 0) == 0;
  }
#endif

 private:
#if defined(_WIN32)
  HANDLE connection_ = INVALID_HANDLE_VALUE;
#else
  int connection_ = -1;
#endif
  bool connected_ = false;
  std::string error_;
};

// Each test gets a peer of its own on an endpoint of its own, running kHandler. KIV_IPC_ENDPOINT
// leads the channels that Open creates to that peer. TearDown closes them while the peer is still
// running, as peer_ is destroyed only with the fixture.
class PeerTest : public ::testing::Test {
 protected:
  PeerTest() : socket_(endpoint_.Path()), env_("KIV_IPC_ENDPOINT", socket_.c_str()) {}

  void SetUp() override {
    const std::string script = temp_.Path() + "/handler.lua";
    WriteFile(script, kHandler);
    peer_ = std::make_unique<PeerProcess>(std::vector<std::string>{"--endpoint", socket_, script});
    // The peer must be listening before a test connects. A failure here makes GoogleTest skip the
    // test body, and the peer's error output says why.
    ASSERT_TRUE(peer_->WaitForLine("ready")) << peer_->Errors();
  }

  void TearDown() override {
    for (KivChannel c : channels_) {
      ChannelClose(c);
      ChannelDestroy(c);
    }
  }

  KivChannel Open() {
    const KivChannel c = ChannelCreate(1);
    // 0 means that no channel was made, so there is nothing for TearDown to close.
    if (c != 0) channels_.push_back(c);
    return c;
  }

  // Returns the request id that the answer is expected to carry; the tests take 0 as a failed
  // send.
  static int32_t Send(KivChannel c, const std::string& payload, const char* app = "dest") {
    return ChannelSendRequest(c, app, payload.data(), static_cast<int32_t>(payload.size()));
  }

  // The next packet; false when the wait reports anything else.
  static bool Next(KivChannel c, Packet& packet) {
    if (ChannelWaitForEvent(c, kLongWait) != KIV_EVENT_PACKET) return false;
    SharePacket* p = ChannelGetRecvPacket(c);
    if (p == nullptr) return false;
    packet.id = p->requestId;
    // Copied by length, since an answer may hold NUL bytes or be empty, and before the packet is
    // destroyed.
    packet.data.assign(p->data, static_cast<size_t>(p->length));
    DestroySharePacket(p);
    return true;
  }

  // Sends an "id" request on c and expects its answer.
  static void ExpectAnswered(KivChannel c) {
    const int32_t id = Send(c, Payload("id"));
    Packet p;
    // As in any helper, a failed ASSERT returns from here and not from the calling test.
    ASSERT_TRUE(Next(c, p));
    EXPECT_EQ(p.id, id);
  }

  // The order matters: socket_ is built from endpoint_, and env_ from socket_. Destruction runs
  // the other way, so the peer is killed before its endpoint and script directory go.
  TempDirectory temp_;
  TestEndpoint endpoint_;
  std::string socket_;
  ScopedEnv env_;
  std::unique_ptr<PeerProcess> peer_;
  std::vector<KivChannel> channels_;
};

TEST_F(PeerTest, RequestFieldsReachTheHandler) {
  struct Case {
    std::string payload;
    const char* app;
    std::string expected;
  };
  // The lengths are given because the payloads hold NULs: "fields", NUL, "1", NUL make 9 bytes.
  // That literal is split since "\01" would be read as a single octal escape. The last case has no
  // NUL at all, and the whole payload is then the name.
  const Case cases[] = {
      {std::string("fields\0" "1\0", 9), "dest",
       "app=[dest] name=[fields] json=[1] payload=[66 69 65 6C 64 73 00 31 00 ] id=integer"},
      {Payload("fields"), "", "app=[] name=[fields] json=[nil] payload=[66 69 65 6C 64 73 00 ] "
                              "id=integer"},
      {Payload("fields", "{\"a\":[1,2]}"), "x",
       "app=[x] name=[fields] json=[{\"a\":[1,2]}] payload=[66 69 65 6C 64 73 00 7B 22 61 22 3A "
       "5B 31 2C 32 5D 7D 00 ] id=integer"},
      {std::string("fields", 6), "d", "app=[d] name=[fields] json=[nil] payload=[66 69 65 6C 64 73 ] "
                                      "id=integer"},
  };
  const KivChannel c = Open();
  ASSERT_NE(c, 0u);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.expected);
    const int32_t id = Send(c, k.payload, k.app);
    ASSERT_NE(id, 0);
    Packet p;
    ASSERT_TRUE(Next(c, p));
    EXPECT_EQ(p.id, id);
    EXPECT_EQ(p.data, k.expected);
  }
}

TEST_F(PeerTest, PingWithOneIsSeenAsNamePingAndJsonOne) {
  // The seven bytes 70 69 6E 67 00 31 00.
  const std::string payload("\x70\x69\x6E\x67\x00\x31\x00", 7);
  const char script[] = "function handle(req) return req.name .. '/' .. req.json end\n";
  const std::string path = temp_.Path() + "/ping.lua";
  TestEndpoint pingEndpoint;
  const std::string sock = pingEndpoint.Path();
  WriteFile(path, script);
  // A second peer beside the fixture's, on an endpoint of its own and started with the
  // "--endpoint=PATH" form; SetUp uses the form with two arguments.
  PeerProcess ping({"--endpoint=" + sock, path});
  ASSERT_TRUE(ping.WaitForLine("ready")) << ping.Errors();
  // From here Open reaches the second peer. The variable is set before the channel is created,
  // because that is when the endpoint is looked up.
  ScopedEnv env("KIV_IPC_ENDPOINT", sock.c_str());
  const KivChannel c = Open();
  ASSERT_NE(c, 0u);
  const int32_t id = Send(c, payload);
  Packet p;
  ASSERT_TRUE(Next(c, p));
  EXPECT_EQ(p.id, id);
  EXPECT_EQ(p.data, "ping/1");
}

TEST_F(PeerTest, StringsNilAndStateBetweenRequests) {
  const KivChannel c = Open();
  ASSERT_NE(c, 0u);
  // A nil result sends nothing: the answers that come are those of the others,
  // in order.
  const int32_t none = Send(c, Payload("none"));
  const int32_t first = Send(c, Payload("count"));
  const int32_t empty = Send(c, Payload("empty"));
  const int32_t second = Send(c, Payload("count"));
  ASSERT_NE(none, 0);
  Packet p;
  // The first packet has to be the answer to "count", although "none" was sent before it.
  ASSERT_TRUE(Next(c, p));
  EXPECT_EQ(p.id, first);
  EXPECT_EQ(p.data, "1");
  ASSERT_TRUE(Next(c, p));
  EXPECT_EQ(p.id, empty);
  EXPECT_EQ(p.data, "") << "the empty string is a response of 0 bytes";
  ASSERT_TRUE(Next(c, p));
  EXPECT_EQ(p.id, second);
  EXPECT_EQ(p.data, "2") << "one Lua state keeps its state";
  // A short wait for an answer to "none" that might still come late; nothing may arrive.
  EXPECT_EQ(ChannelWaitForEvent(c, 100), KIV_EVENT_NONE);
}

TEST_F(PeerTest, DelayedResponsesHoldUpNothingAndLeaveInTheOrderTheyFallDue) {
  const KivChannel c = Open();
  ASSERT_NE(c, 0u);
  const int32_t slow = Send(c, Payload("delay", "900"));
  const int32_t mid = Send(c, Payload("delay", "300"));
  // Sent last but answered first, as it has no delay. The others then come by due time, 300 ms
  // before 900 ms, the reverse of the order they were sent in; the 600 ms between them keeps a
  // slow machine from swapping them.
  const int32_t now = Send(c, Payload("id"));
  Packet p;
  ASSERT_TRUE(Next(c, p));
  EXPECT_EQ(p.id, now);
  EXPECT_EQ(p.data, std::to_string(now));
  ASSERT_TRUE(Next(c, p));
  EXPECT_EQ(p.id, mid);
  EXPECT_EQ(p.data, "after 300");
  ASSERT_TRUE(Next(c, p));
  EXPECT_EQ(p.id, slow);
  EXPECT_EQ(p.data, "after 900");
}

TEST_F(PeerTest, AnExplicitIdIsSentAsItIs) {
  const KivChannel c = Open();
  ASSERT_NE(c, 0u);
  // Values above INT32_MAX are accepted as unsigned 32-bit numbers and arrive with the same bits:
  // 4294967295 is 2^32 - 1 and reads as -1, 2147483648 is 2^31 and reads as INT32_MIN.
  const struct {
    const char* given;
    int32_t sent;
  } cases[] = {{"0", 0}, {"-5", -5}, {"77", 77}, {"4294967295", -1}, {"2147483648", INT32_MIN}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.given);
    // The request's own id is only checked for success, since the answer carries the id given in
    // the JSON.
    ASSERT_NE(Send(c, Payload("as", k.given)), 0);
    Packet p;
    ASSERT_TRUE(Next(c, p));
    EXPECT_EQ(p.id, k.sent);
    EXPECT_EQ(p.data, "as");
  }
}

TEST_F(PeerTest, DisconnectSendsTheDataFirstAndClosesOnlyThatChannel) {
  const KivChannel a = Open();
  const KivChannel b = Open();
  const KivChannel quiet = Open();
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  ASSERT_NE(quiet, 0u);

  // With both data and disconnect in the result, the packet has to arrive before the disconnect
  // event.
  const int32_t bye = Send(a, Payload("bye"));
  Packet p;
  ASSERT_TRUE(Next(a, p));
  EXPECT_EQ(p.id, bye);
  EXPECT_EQ(p.data, "bye");
  EXPECT_EQ(ChannelWaitForEvent(a, kLongWait), KIV_EVENT_DISCONNECT);
  EXPECT_TRUE(ChannelGetDisconnect(a, nullptr));

  ASSERT_NE(Send(b, Payload("drop")), 0);
  EXPECT_EQ(ChannelWaitForEvent(b, kLongWait), KIV_EVENT_DISCONNECT) << "no data, no packet";
  EXPECT_EQ(ChannelGetRecvPacket(b), nullptr);

  // This channel was open through both disconnects, so an answer on it shows that they did not
  // touch it.
  const int32_t id = Send(quiet, Payload("id"));
  ASSERT_TRUE(Next(quiet, p)) << "the other channel is still served";
  EXPECT_EQ(p.id, id);
  EXPECT_FALSE(ChannelGetDisconnect(quiet, nullptr));

  const KivChannel late = Open();
  EXPECT_NE(late, 0u) << "new channels are still accepted";
}

TEST_F(PeerTest, LargeAnswersComeBackByteForByteAndInOrder) {
  const KivChannel c = Open();
  ASSERT_NE(c, 0u);
  // Sizes about the peer's copy limit, its base read buffer and its growth step;
  // every byte but zero, which ends the JSON text.
  const size_t sizes[] = {16 * 1024, 16 * 1024 + 1, 70000, (1 << 20) + 3, 5 << 20};
  std::vector<std::string> texts;
  for (size_t size : sizes) {
    std::string text(size, '\0');
    // The values run from 1 to 255. As 7 and 255 share no factor, all 255 appear before the
    // pattern repeats, so lost or shifted bytes show up. The size moves the starting point: for
    // 16384 the remainder is 64 and the first byte 65.
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>(1 + (i * 7 + size) % 255);
    texts.push_back(text);
  }
  // A delayed one is held through its delay, whenever it falls due among the
  // others (which depends on how fast they go).
  const int32_t late = Send(c, Payload("later", texts.back()));
  std::vector<int32_t> ids;
  for (const std::string& text : texts) ids.push_back(Send(c, Payload("echo", text)));
  size_t next = 0;
  bool lateCame = false;
  // One round more than there are texts, for the delayed answer: 6 in all.
  for (size_t i = 0; i <= texts.size(); ++i) {
    Packet p;
    ASSERT_TRUE(Next(c, p));
    if (p.id == late && !lateCame) {
      lateCame = true;
      // A plain comparison, as EXPECT_EQ would print megabytes of text on a mismatch.
      EXPECT_TRUE(p.data == texts.back()) << "delayed answer of " << p.data.size() << " bytes differs";
      continue;
    }
    // Keeps an extra or repeated answer from indexing past the end of ids and texts.
    ASSERT_LT(next, texts.size()) << "unexpected answer " << p.id;
    SCOPED_TRACE(sizes[next]);
    EXPECT_EQ(p.id, ids[next]);
    EXPECT_TRUE(p.data == texts[next]) << "answer of " << p.data.size() << " bytes differs";
    ++next;
  }
  EXPECT_TRUE(lateCame);
  // A small request afterwards shows that the stream is still in step after the large ones.
  ExpectAnswered(c);
}

// A host that takes none of a channel's answers: the peer stops handling that
// channel's requests once its unsent answers reach its bound (4 MiB), and
// serves another channel meanwhile; once the host takes the answers, all come,
// in order, one larger than the bound among them.
TEST_F(PeerTest, UnsentAnswersHoldTheirChannelsRequestsBack) {
  const KivChannel slow = Open();
  ASSERT_NE(slow, 0u);
  constexpr int kRequests = 100;
  std::vector<int32_t> ids;
  std::vector<size_t> sizes;
  for (int i = 0; i < kRequests; ++i) {
    sizes.push_back(i == 10 ? 6 : 1);
    ids.push_back(Send(slow, Payload("mib", std::to_string(sizes.back()))));
    ASSERT_NE(ids.back(), 0);
  }
  // Nothing waits on the slow channel, so nothing reads its answers. The other
  // channel asks how many of them the handler has made: the four that reach
  // the bound, and one more once the socket's (the pipe's) buffers have taken
  // part of the first, and on a socket sized for large frames one more for
  // each whole MiB its send buffer holds (at least half of them come); none
  // after, however often it asks.
  const int buffered = static_cast<int>(SizedSendBufferBytes() >> 20);
  const KivChannel other = Open();
  ASSERT_NE(other, 0u);
  const auto handled = [&] {
    Packet answer;
    Send(other, Payload("mibs"));
    return Next(other, answer) ? std::stoi(answer.data) : -1;
  };
  int most = 0;
  for (int i = 0; i < 1000 && most >= 0 && most < 4; ++i) most = handled();
  EXPECT_GE(most, 4);
  for (int i = 0; i < 20; ++i) {
    const int now = handled();
    ASSERT_GE(now, most);
    most = now;
  }
  EXPECT_GE(most, 4 + buffered / 2);
  EXPECT_LE(most, 5 + buffered);

  Packet p;
  for (int i = 0; i < kRequests; ++i) {
    ASSERT_TRUE(Next(slow, p)) << i;
    EXPECT_EQ(p.id, ids[i]);
    EXPECT_EQ(p.data.size(), sizes[i] << 20) << i;
    EXPECT_EQ(p.data, std::string(p.data.size(), static_cast<char>(64 + (i + 1) % 26))) << i;
  }
  EXPECT_EQ(handled(), kRequests);
}

TEST_F(PeerTest, ValueResultsAreWrittenAsRequestWritesThem) {
  const KivChannel c = Open();
  ASSERT_NE(c, 0u);
  const struct {
    const char* json;  // as Request writes it; req.value is what GetData reads
    const char* sent;
  } cases[] = {
      {"", ""},  // no value: an empty answer
      {"[ 1, 2.5, \"\\u0001 \\/\" ]", "[ 1, 2.5, \"\\u0001 \\/\" ]"},
      {"{ \"b\": { }, \"a\": [ true, null, 3 ] }", "{ \"a\": [ true, null, 3 ] }"},
      {"1099511627776.0", "1099511627776.0"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.json);
    const int32_t id = Send(c, Payload("value", k.json));
    Packet p;
    ASSERT_TRUE(Next(c, p));
    EXPECT_EQ(p.id, id);
    EXPECT_EQ(p.data, k.sent);
  }
}

TEST_F(PeerTest, HandlerErrorsArePrintedAndThePeerKeepsServing) {
  const KivChannel c = Open();
  ASSERT_NE(c, 0u);
  const std::string script = temp_.Path() + "/handler.lua";
  const struct {
    const char* name;
    std::string message;
  } cases[] = {
      {"boom", script + ":19: boom"},
      {"number", "handle returned a number; expected nil, a string or a table"},
      {"baddelay", "field 'delay' must be a number of milliseconds from 0 to 2147483647"},
      {"badid", "field 'id' must be a 32-bit integer"},
      {"misspelt", "the result has no data, value, delay, id or disconnect (it has \"dat\")"},
  };
  std::string expected;
  std::string last;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const int32_t id = Send(c, Payload(k.name));
    ASSERT_NE(id, 0);
    const int32_t next = Send(c, Payload("id"));
    Packet p;
    ASSERT_TRUE(Next(c, p));
    EXPECT_EQ(p.id, next) << "no response to the failed request";
    last = "kiv-peer: handle: " + k.message + " (request \"" + k.name + "\", id " +
           std::to_string(id) + ")\n";
    expected += last;
  }
  EXPECT_TRUE(peer_->WaitForError(last)) << peer_->Errors();
  EXPECT_EQ(peer_->Errors(), expected);
}

TEST_F(PeerTest, MalformedFramesCloseThatClientOnly) {
  const KivChannel c = Open();
  ASSERT_NE(c, 0u);
  // A connection beside the channel, because the library's channel does not let a test choose the
  // raw bytes.
  RawClient raw(socket_);
  ASSERT_TRUE(raw.Connected()) << raw.Error();
  const char frame[] = {0, 0, 0, 0};
  ASSERT_TRUE(raw.Send(frame, sizeof frame));
  EXPECT_TRUE(peer_->WaitForError("bad frame: empty frame; connection closed\n"))
      << peer_->Errors();
  EXPECT_TRUE(raw.SeesEnd(kLongWait)) << "connection closed by the peer";

  ExpectAnswered(c);
}

#if !defined(_WIN32)
TEST_F(PeerTest, TerminationIsCleanAndRemovesTheSocket) {
  struct stat st;
  ASSERT_EQ(::lstat(socket_.c_str(), &st), 0);
  // The whole mode is compared, so this checks both the file type and that only the owner has
  // access.
  EXPECT_EQ(st.st_mode, static_cast<mode_t>(S_IFSOCK | 0600));
  const int status = peer_->Stop(SIGTERM);
  // True only if the peer handled SIGTERM and exited by itself; death by the signal would make
  // WIFEXITED false.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(::lstat(socket_.c_str(), &st), 0) << "socket file removed";
  EXPECT_EQ(ChannelCreate(1), 0u) << "no peer any more";
}

TEST_F(PeerTest, LivePeerIsRefusedAndAStaleSocketReplaced) {
  const std::string script = temp_.Path() + "/handler.lua";
  {
    PeerProcess second({"--endpoint", socket_, script});
    // Wait also reads the pipes to their end, so the exact comparison of Errors below sees the
    // full text.
    const int status = second.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(second.Errors(), "kiv-peer: another peer is listening on '" + socket_ + "'\n");
  }
  const KivChannel c = Open();
  ASSERT_NE(c, 0u) << "the first peer still serves";

  peer_->Stop(SIGKILL);  // dies without removing its socket file
  struct stat st;
  // Makes sure the socket file is really there; without it the next peer would have nothing stale
  // to replace.
  ASSERT_EQ(::lstat(socket_.c_str(), &st), 0);
  PeerProcess next({"--endpoint", socket_, script});
  ASSERT_TRUE(next.WaitForLine("ready")) << next.Errors();
  // A new channel is needed, since c belongs to the peer that was killed.
  const KivChannel d = Open();
  ASSERT_NE(d, 0u);
  ExpectAnswered(d);
}

TEST_F(PeerTest, ClientsOfAnotherUserAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  // Open the way for another user, so that only the credentials check is left.
  ASSERT_EQ(::chmod(socket_.substr(0, socket_.rfind('/')).c_str(), 0777), 0);
  ASSERT_EQ(::chmod(socket_.c_str(), 0666), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit on each path, so it does not run the fixture's destructors,
  // which would kill the parent's peer. Status 0 is the expected refusal, 1 means the user could
  // not be changed, and 3 is some other outcome.
  if (child == 0) {
    // The group goes first: once the user is no longer root, setgid would be refused.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    int fd = -1;
    std::string error;
    // The peer runs as root: our own check refuses it as well.
    const auto result = kivipc::ConnectEndpoint(kivipc::ExplicitEndpoint(socket_), fd, error);
    ::_exit(result == kivipc::ConnectResult::Failed &&
                    error == "peer runs as uid 0, not as uid 65534"
                ? 0
                : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The peer's side of the same check: its message names the client's uid first, where the
  // client's message names the peer's.
  EXPECT_TRUE(peer_->WaitForError("peer runs as uid 65534, not as uid 0; connection refused\n"))
      << peer_->Errors();

  const KivChannel c = Open();
  ASSERT_NE(c, 0u) << "our own channels are still served";
  ExpectAnswered(c);
}

// The peer's resident memory in KiB, from /proc; -1 when it cannot be read.
long ResidentKiB(pid_t pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (f == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    // sscanf returns 1 only for the VmRSS line, and the blank in the format matches the padding
    // before the number.
    if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
  }
  std::fclose(f);
  return kib;
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang answers through __has_feature, GCC defines __SANITIZE_ADDRESS__. The two #if lines are
// nested because a compiler without __has_feature could not parse its use.
#define PEER_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define PEER_TEST_ASAN 1
#endif

TEST_F(PeerTest, MemoryKeptForALargeRequestIsLetGoOnceRequestsStop) {
#if defined(PEER_TEST_ASAN)
  GTEST_SKIP() << "AddressSanitizer holds freed memory in quarantine";
#endif
  const KivChannel c = Open();
  ASSERT_NE(c, 0u);
  // One request first, so that memory the peer takes for its first client and answer is already
  // part of the starting value.
  ExpectAnswered(c);
  const long before = ResidentKiB(peer_->Pid());
  ASSERT_GT(before, 0);
  const std::string text(24 << 20, 'm');
  const int32_t id = Send(c, Payload("echo", text));
  Packet p;
  ASSERT_TRUE(Next(c, p));
  EXPECT_EQ(p.id, id);
  EXPECT_TRUE(p.data == text);
  const long kept = ResidentKiB(peer_->Pid());
  // 24 << 10 is 24576 KiB, the size of the text itself. From 5000 KiB at the start, more than
  // 29576 must be in use now.
  EXPECT_GT(kept, before + (24 << 10)) << "the read buffer and the Lua strings are kept";
  // Let go about a second after the last input: wait for it, within a bound.
  long now = kept;
  // 200 rounds of 50 ms. Nothing may be sent to the peer in this loop, as new input would put off
  // the release; reading /proc does not disturb it.
  for (int i = 0; i < 200 && now > before + (4 << 10); ++i) {  // 10 s at most
    ::poll(nullptr, 0, 50);
    now = ResidentKiB(peer_->Pid());
  }
  EXPECT_LE(now, before + (4 << 10)) << "kept " << kept << " KiB, then " << now << " KiB";
  ExpectAnswered(c);
}

TEST(PeerStart, DefaultEndpointIsAPrivateDirectoryUnderTmp) {
  TempDirectory temp;
  const std::string script = temp.Path() + "/handler.lua";
  WriteFile(script, "function handle(req) return 'ok' end\n");
  // With the first two variables removed, the peer has to fall back to TMPDIR for its endpoint.
  PeerProcess peer({script}, {"KIV_IPC_ENDPOINT=", "XDG_RUNTIME_DIR=", "TMPDIR=" + temp.Path()});
  ASSERT_TRUE(peer.WaitForLine("ready")) << peer.Errors();
  // For uid 1000 this is kiv-ipc-1000 in the temporary directory.
  const std::string dir = temp.Path() + "/kiv-ipc-" + std::to_string(::geteuid());
  struct stat st;
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode, static_cast<mode_t>(S_IFDIR | 0700));
  ASSERT_EQ(::lstat((dir + "/kiv-ipc.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode, static_cast<mode_t>(S_IFSOCK | 0600));

  // The client side runs in this process and needs the same three settings to arrive at the same
  // default path.
  ScopedEnv endpoint("KIV_IPC_ENDPOINT", nullptr);
  ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  ScopedEnv tmp("TMPDIR", temp.Path().c_str());
  const KivChannel c = ChannelCreate(1);
  ASSERT_NE(c, 0u);
  ChannelDestroy(c);
}

#else  // Windows: the endpoint is a named pipe

TEST_F(PeerTest, CtrlBreakEndsThePeerWithStatusZeroAndTakesThePipeAlong) {
  DWORD code = 0;
  // Interrupt returns false when the event could not be sent, and true even if the peer then
  // failed to stop; the check of STILL_ACTIVE below covers that second case.
  if (!peer_->Interrupt(code)) {
    // Wine gives console events only to programs on a terminal; that case is
    // the test peer.ctrl_c_in_a_terminal_ends_with_status_0.
    GTEST_SKIP() << "no console to send Ctrl-Break through (error " << ::GetLastError() << ")";
  }
  ASSERT_NE(code, static_cast<DWORD>(STILL_ACTIVE)) << "the peer did not end on Ctrl-Break";
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(ChannelCreate(1), 0u) << "no peer any more";
}

TEST_F(PeerTest, ALivePeerIsRefusedAndItsEndpointIsFreeOnceItDies) {
  const std::string script = temp_.Path() + "/handler.lua";
  {
    PeerProcess second({"--endpoint", socket_, script});
    // ExitCode waits for the peer and its reader threads, so the exact comparison of Errors sees
    // the full text.
    EXPECT_EQ(ExitCode(second), 1);
    EXPECT_EQ(second.Errors(), "kiv-peer: another peer is listening on '" + socket_ + "'\n");
  }
  const KivChannel c = Open();
  ASSERT_NE(c, 0u) << "the first peer still serves";

  peer_->Kill();  // a pipe goes with the last handle: nothing is left behind
  PeerProcess next({"--endpoint", socket_, script});
  ASSERT_TRUE(next.WaitForLine("ready")) << next.Errors();
  const KivChannel d = Open();
  ASSERT_NE(d, 0u);
  ExpectAnswered(d);
}

TEST(PeerStart, DefaultEndpointIsThePipeNamedAfterTheUser) {
  TempDirectory temp;
  const std::string script = temp.Path() + "/handler.lua";
  WriteFile(script, "function handle(req) return 'ok' end\n");
  // Removing the variable makes the peer choose its default pipe name.
  PeerProcess peer({script}, {"KIV_IPC_ENDPOINT="});
  ASSERT_TRUE(peer.WaitForLine("ready")) << peer.Errors();

  std::string error;
  const std::string sid = kivipc::CurrentUserSid(error);
  ASSERT_FALSE(sid.empty()) << error;
  const std::string pipe = "\\\\.\\pipe\\kiv-ipc-" + sid;
  // Succeeds once an instance of the pipe is free to connect to, so it checks the name without
  // opening the pipe.
  EXPECT_TRUE(::WaitNamedPipeA(pipe.c_str(), 10000)) << pipe;

  // The client has to use the default as well, or it would not be looking for the pipe checked
  // above.
  ScopedEnv endpoint("KIV_IPC_ENDPOINT", nullptr);
  const KivChannel c = ChannelCreate(1);
  ASSERT_NE(c, 0u);
  const std::string payload = Payload("x");
  ASSERT_NE(ChannelSendRequest(c, "", payload.data(), static_cast<int32_t>(payload.size())), 0);
  EXPECT_EQ(ChannelWaitForEvent(c, kLongWait), KIV_EVENT_PACKET);
  DestroySharePacket(ChannelGetRecvPacket(c));
  ChannelDestroy(c);
}

#endif

TEST(PeerStart, BadCommandLinesAndScriptsAreRefused) {
  TempDirectory temp;
  const std::string noHandle = temp.Path() + "/nohandle.lua";
  const std::string broken = temp.Path() + "/broken.lua";
  WriteFile(noHandle, "x = 1\n");
  WriteFile(broken, "function handle(\n");
  const std::string guarded = temp.Path() + "/guarded.lua";
  WriteFile(guarded, "setmetatable(_G, {__index = function(_, k) error('no global ' .. k, 0) end})\n");
  const std::string numeric = temp.Path() + "/numeric.lua";
  WriteFile(numeric, "error(2.5)\n");
  TestEndpoint endpoint;
  const std::string sock = "--endpoint=" + endpoint.Path();
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::string error;
  } cases[] = {
      {{}, 2, "usage: kiv-peer [--endpoint PATH] HANDLER.lua\n       kiv-peer --help | --version\n"},
      {{"--endpoint"}, 2, "usage: kiv-peer [--endpoint PATH] HANDLER.lua\n       kiv-peer --help | --version\n"},
      {{"--bogus", noHandle}, 2,
       "kiv-peer: unknown option '--bogus'\nusage: kiv-peer [--endpoint PATH] HANDLER.lua\n       kiv-peer --help | --version\n"},
      {{sock, noHandle}, 1, "kiv-peer: " + noHandle + " defines no function handle(req)\n"},
      {{sock, temp.Path() + "/missing.lua"}, 1,
       "kiv-peer: cannot open " + temp.Path() + "/missing.lua: " + std::strerror(ENOENT) + "\n"},
      {{sock, broken}, 1, "kiv-peer: " + broken + ":2: <name> or '...' expected near <eof>\n"},
      {{sock, guarded}, 1, "kiv-peer: no global handle\n"},
      {{sock, numeric}, 1, "kiv-peer: 2.5\n"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.error);
    PeerProcess peer(k.args);
    EXPECT_EQ(ExitCode(peer), k.exitCode);
    EXPECT_EQ(peer.Errors(), k.error);
  }
}

}  // namespace
