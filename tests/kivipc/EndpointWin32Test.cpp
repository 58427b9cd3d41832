// Where the channel's named pipe lives on Windows and who may use it.
#include "standins/kivIPC/src/EndpointWin32.h"
#include "tests/kivipc/DebugCapture.h"
#include "tests/kivipc/ScopedEnv.h"
#include "tests/kivipc/TestEndpoint.h"
#include "tests/kivipc/TestServer.h"

#include "kivIPC.h"
#include "kivIPCTestHooks.h"

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks which pipe name the Windows endpoint uses, which names are turned down, and that only the
// current user gets through. Names are tried on both ends: ListenEndpoint gives its refusal as
// error text, while ChannelCreate returns 0 and leaves its reason, if there is one, in
// DebugCapture. Later tests hold a listener open and look at its access list and at the user check
// from each side of a connected pipe. The prefix below is nine characters long, which the length
// limits in the name cases build on.
const std::string kPrefix = "\\\\.\\pipe\\";

TEST(PipeEndpoint, NameIsKivIpcEndpointElseOneOfTheUsersOwn) {
  std::string error;
  const std::string sid = kivipc::CurrentUserSid(error);
  // rfind with position 0 matches only at the start, so this is a prefix test; an empty string
  // after a failed lookup fails here and shows the error.
  ASSERT_EQ(sid.rfind("S-1-", 0), 0u) << error;
  {
    ScopedEnv endpoint("KIV_IPC_ENDPOINT", "\\\\.\\pipe\\chosen");
    EXPECT_EQ(kivipc::ResolveEndpoint().path, "\\\\.\\pipe\\chosen");
  }
  ScopedEnv endpoint("KIV_IPC_ENDPOINT", nullptr);
  // The user's SID is part of the default name, so two users do not end up on the same pipe.
  EXPECT_EQ(kivipc::ResolveEndpoint().path, kPrefix + "kiv-ipc-" + sid);
}

TEST(PipeEndpoint, OnlyLocalPipeNamesAreUsed) {
  const std::string longest = kPrefix + std::string(256 - kPrefix.size(), 'n');
  const struct {
    std::string name;
    bool valid;
  } cases[] = {
      {kPrefix + "kiv", true},
      {"\\\\.\\PIPE\\Kiv", true},
      {longest, true},
      {longest + "n", false},
      {longest + std::string(1000, 'n'), false},
      {kPrefix, false},
      {kPrefix + "a\\b", false},
      {"\\\\server\\pipe\\kiv", false},
      {"C:\\temp\\kiv.sock", false},
      {"kiv", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_EQ(kivipc::CheckPipeName(c.name, error), c.valid) << error;
    if (c.valid) continue;
    EXPECT_EQ(error, "endpoint '" + c.name +
                         "' is not a local pipe name (\\\\.\\pipe\\NAME, NAME of 1 to 247 "
                         "characters without '\\')");
    // Neither end goes near such a name; the channel says why.
    kivipc::Listener listener;
    EXPECT_FALSE(kivipc::ListenEndpoint(kivipc::ExplicitEndpoint(c.name), listener, error));
    ScopedEnv endpoint("KIV_IPC_ENDPOINT", c.name.c_str());
    KivTestForgetOpenFailureReport();
    DebugCapture capture;
    EXPECT_EQ(ChannelCreate(1), 0u);
    EXPECT_EQ(capture.Reports(),
              std::vector<std::string>{"kivIPC: cannot open a channel: " + error});
  }
}

// Without a peer there is no channel, and one report names the pipe and the
// system's reason, however often the channel is tried.
TEST(PipeEndpoint, NoPeerIsReportedOnce) {
  TestEndpoint endpoint;
  ScopedEnv env("KIV_IPC_ENDPOINT", endpoint.Path().c_str());
  KivTestForgetOpenFailureReport();
  DebugCapture capture;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ChannelCreate(1), 0u);
  const std::string reason = kivipc::SystemMessage(ERROR_FILE_NOT_FOUND);
  EXPECT_NE(reason.find(' '), std::string::npos) << "the system's text: " << reason;
  EXPECT_EQ(capture.Reports(),
            std::vector<std::string>{"kivIPC: no destination at " + endpoint.Path() + " (" +
                                     reason + "); the channel is not opened and requests are not sent"});
}

TEST(PipeEndpoint, ASecondListenerIsRefusedWhileTheFirstHoldsTheName) {
  TestEndpoint endpoint;
  ScopedEnv env("KIV_IPC_ENDPOINT", endpoint.Path().c_str());
  {
    TestServer first(endpoint.Path());
    ASSERT_TRUE(first.Listening()) << first.Error();
    kivipc::Listener second;
    std::string error;
    EXPECT_FALSE(kivipc::ListenEndpoint(kivipc::ExplicitEndpoint(endpoint.Path()), second, error));
    EXPECT_EQ(error, "another peer is listening on '" + endpoint.Path() + "'");

    const KivChannel channel = ChannelCreate(1);
    EXPECT_NE(channel, 0u) << "the first one still serves";
    // Accept runs on this same thread after ChannelCreate has returned, so creating the channel
    // cannot depend on the peer having accepted.
    ASSERT_TRUE(first.Accept());
    ChannelDestroy(channel);
  }
  // The name is free again once the first listener's instances are closed.
  TestServer next(endpoint.Path());
  EXPECT_TRUE(next.Listening()) << next.Error();
}

TEST(PipeEndpoint, ThePipeGrantsAccessToItsUserAlone) {
  TestEndpoint endpoint;
  kivipc::Listener listener;
  std::string error;
  ASSERT_TRUE(kivipc::ListenEndpoint(kivipc::ExplicitEndpoint(endpoint.Path()), listener, error))
      << error;
  // dacl will point into the block that security owns. Only security is freed, and not before the
  // last use of dacl and of the entry found in it.
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR security = nullptr;
  ASSERT_EQ(::GetSecurityInfo(listener.first, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &security),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(dacl, nullptr) << "a null DACL would let everyone in";
  // Windows denies whatever the list does not grant, so a single allowing entry for the current
  // user shuts out the other accounts.
  ASSERT_EQ(dacl->AceCount, 1);
  void* ace = nullptr;
  ASSERT_TRUE(::GetAce(dacl, 0, &ace));
  const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  char* sidText = nullptr;
  // SidStart is the first word of a SID stored inside the entry itself, so its address serves as
  // the SID pointer.
  ASSERT_TRUE(::ConvertSidToStringSidA(const_cast<DWORD*>(&allowed->SidStart), &sidText));
  EXPECT_EQ(std::string(sidText), kivipc::CurrentUserSid(error));
  ::LocalFree(sidText);
  const DWORD readWrite = FILE_GENERIC_READ | FILE_GENERIC_WRITE;
  // Full access may appear as specific file rights or as the generic bit. In the first form both
  // read and write must be present in full.
  EXPECT_TRUE((allowed->Mask & readWrite) == readWrite || (allowed->Mask & GENERIC_ALL) != 0)
      << std::hex << allowed->Mask;
  ::LocalFree(security);
  kivipc::CloseListener(kivipc::ExplicitEndpoint(endpoint.Path()), listener);
}

TEST(PipeEndpoint, BothEndsCheckTheOthersUser) {
  TestEndpoint endpoint;
  kivipc::Listener listener;
  std::string error;
  ASSERT_TRUE(kivipc::ListenEndpoint(kivipc::ExplicitEndpoint(endpoint.Path()), listener, error))
      << error;
  const HANDLE server = kivipc::NewInstance(listener, error);
  ASSERT_NE(server, INVALID_HANDLE_VALUE) << error;
  HANDLE client = INVALID_HANDLE_VALUE;
  // A client can open a pipe instance as soon as it exists, so one thread can do both ends without
  // waiting.
  ASSERT_EQ(kivipc::ConnectEndpoint(kivipc::ExplicitEndpoint(endpoint.Path()), client, error),
            kivipc::ConnectResult::Connected)
      << error;
  // The channel asks for the server's process, the peer for the client's.
  EXPECT_TRUE(kivipc::PeerIsSameUser(client, kivipc::PipeEnd::Server, error)) << error;
  EXPECT_TRUE(kivipc::PeerIsSameUser(server, kivipc::PipeEnd::Client, error)) << error;
  ULONG pid = 0;
  ASSERT_TRUE(::GetNamedPipeClientProcessId(server, &pid));
  // Both ends are in this process, so the client's id must be our own; it also shows that the
  // client reached this very instance.
  EXPECT_EQ(pid, ::GetCurrentProcessId());
  ::CloseHandle(client);
  ::CloseHandle(server);
  kivipc::CloseListener(kivipc::ExplicitEndpoint(endpoint.Path()), listener);
}

}  // namespace
