// Where the channel's socket lives and who may use it.
#include "standins/kivIPC/src/Endpoint.h"
#include "tests/kivipc/DebugCapture.h"
#include "tests/kivipc/ScopedEnv.h"
#include "tests/kivipc/TempDirectory.h"
#include "tests/kivipc/TestServer.h"

#include "kivIPC.h"
#include "kivIPCTestHooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

// Checks where the Unix socket of the channel goes, what state of the disk makes either end refuse
// it, and what is left behind afterwards. Tests set the environment through ScopedEnv before
// anything resolves an endpoint, then drive the listening end through ListenEndpoint or TestServer
// and the connecting end through ChannelCreate. Results are read from file modes, from the error
// text of the listening end, and from the reports DebugCapture gathers for the connecting end.
// Both ends run in the test process, except in the last test, which forks a listener under another
// user.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a symbolic link shows up as a link. Zero stands for a path
  // that cannot be examined, and no real file gives it, because the file type bits are nonzero.
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode;
}

TEST(Endpoint, ChoosesExplicitThenRuntimeThenPrivateTemporaryDirectory) {
  const std::string uid = std::to_string(static_cast<unsigned long>(::geteuid()));
  struct Case {
    const char* endpoint;
    const char* runtime;
    const char* tmp;
    std::string path;
    // Filled only where the fallback below a temporary directory is taken; a socket at an explicit
    // path or in the runtime directory expects no directory of its own.
    std::string privateDirectory;
  };
  // Each source gives way when it is null or empty, and a directory also when it is relative. With
  // uid 1000, "/t/" must give "/t/kiv-ipc-1000/kiv-ipc.sock", without a doubled slash.
  const Case cases[] = {
      {"/x/chosen.sock", "/run/user/1", "/t", "/x/chosen.sock", ""},
      {"", "/run/user/1", "/t", "/run/user/1/kiv-ipc.sock", ""},
      {nullptr, "/run/user/1", nullptr, "/run/user/1/kiv-ipc.sock", ""},
      {nullptr, nullptr, "/t/", "/t/kiv-ipc-" + uid + "/kiv-ipc.sock", "/t/kiv-ipc-" + uid},
      {nullptr, "relative", "also-relative", "/tmp/kiv-ipc-" + uid + "/kiv-ipc.sock",
       "/tmp/kiv-ipc-" + uid},
      {nullptr, "", nullptr, "/tmp/kiv-ipc-" + uid + "/kiv-ipc.sock", "/tmp/kiv-ipc-" + uid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ScopedEnv endpoint("KIV_IPC_ENDPOINT", c.endpoint);
    ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
    ScopedEnv tmp("TMPDIR", c.tmp);
    const kivipc::Endpoint e = kivipc::ResolveEndpoint();
    EXPECT_EQ(e.path, c.path);
    EXPECT_EQ(e.privateDirectory, c.privateDirectory);
  }
}

TEST(Endpoint, PrivateDirectoryAndSocketAreOwnerOnly) {
  TempDirectory temp;
  ::chmod(temp.Path().c_str(), 0755);
  // With both earlier sources unset, the endpoint falls back to a private directory that
  // ListenEndpoint has to create inside the temporary one.
  ScopedEnv endpoint("KIV_IPC_ENDPOINT", nullptr);
  ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  ScopedEnv tmp("TMPDIR", temp.Path().c_str());
  const kivipc::Endpoint e = kivipc::ResolveEndpoint();

  kivipc::Listener listener;
  std::string error;
  ASSERT_TRUE(kivipc::ListenEndpoint(e, listener, error)) << error;
  // The whole mode is compared, file type included, so a link in place of the directory or one
  // extra permission bit fails the test.
  EXPECT_EQ(ModeOf(e.privateDirectory), S_IFDIR | 0700);
  EXPECT_EQ(ModeOf(e.path), S_IFSOCK | 0600);

  // The channel finds the peer at the default endpoint.
  const KivChannel channel = ChannelCreate(1);
  // Nothing here accepts the connection, so creating a channel must succeed without an answer from
  // the peer.
  EXPECT_NE(channel, 0u);
  ChannelDestroy(channel);
  kivipc::CloseListener(e, listener);
  EXPECT_EQ(ModeOf(e.path), 0u) << "socket file removed";
}

TEST(Endpoint, UnsafePrivateDirectoryIsRefusedByBothEnds) {
  TempDirectory temp;
  ScopedEnv endpoint("KIV_IPC_ENDPOINT", nullptr);
  ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  ScopedEnv tmp("TMPDIR", temp.Path().c_str());
  const kivipc::Endpoint e = kivipc::ResolveEndpoint();

  struct Case {
    const char* name;
    void (*make)(const std::string& dir, const std::string& base);
    std::string error;
  };
  const Case cases[] = {
      {"open to others", [](const std::string& dir, const std::string&) { ::mkdir(dir.c_str(), 0755); },
       "directory '" + e.privateDirectory + "' is open to other users"},
      {"a symbolic link",
       [](const std::string& dir, const std::string& base) {
         const std::string target = base + "/elsewhere";
         ::mkdir(target.c_str(), 0700);
         [[maybe_unused]] int r = ::symlink(target.c_str(), dir.c_str());
       },
       "'" + e.privateDirectory + "' is not a directory (or is a symbolic link)"},
      {"a file",
       [](const std::string& dir, const std::string&) {
         FILE* f = std::fopen(dir.c_str(), "w");
         if (f != nullptr) std::fclose(f);
       },
       "'" + e.privateDirectory + "' is not a directory (or is a symbolic link)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::remove(e.privateDirectory.c_str());
    c.make(e.privateDirectory, temp.Path());
    kivipc::Listener listener;
    std::string error;
    EXPECT_FALSE(kivipc::ListenEndpoint(e, listener, error));
    EXPECT_EQ(error, c.error);

    KivTestForgetOpenFailureReport();
    DebugCapture capture;
    EXPECT_EQ(ChannelCreate(1), 0u);
    EXPECT_EQ(ChannelCreate(1), 0u) << "tried again";
    EXPECT_EQ(capture.Reports(), std::vector<std::string>{"kivIPC: cannot open a channel: " + c.error});
  }
  ::remove((temp.Path() + "/elsewhere").c_str());
  ::remove(e.privateDirectory.c_str());
}

std::string NoDestination(const std::string& path, const std::string& reason) {
  return "kivIPC: no destination at " + path + " (" + reason +
         "); the channel is not opened and requests are not sent";
}

// Without a peer there is no channel, and one report says where and why;
// failures after it are quiet until a channel opens.
TEST(Endpoint, NoPeerIsReportedOnceUntilAChannelOpens) {
  TempDirectory temp;
  const std::string path = temp.Path() + "/kiv.sock";
  ScopedEnv endpoint("KIV_IPC_ENDPOINT", path.c_str());
  KivTestForgetOpenFailureReport();
  DebugCapture capture;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ChannelCreate(1), 0u) << "no socket file";
  {
    TestServer dead(path);
    ASSERT_TRUE(dead.Listening()) << dead.Error();
    dead.Abandon();
  }
  EXPECT_EQ(ModeOf(path) & S_IFMT, static_cast<mode_t>(S_IFSOCK));
  EXPECT_EQ(ChannelCreate(1), 0u) << "stale socket file";
  EXPECT_EQ(capture.Reports(),
            std::vector<std::string>{NoDestination(path, "No such file or directory")});
  {
    TestServer live(path);
    ASSERT_TRUE(live.Listening()) << live.Error();
    const KivChannel channel = ChannelCreate(1);
    EXPECT_NE(channel, 0u);
    ChannelDestroy(channel);
    live.Abandon();
  }
  EXPECT_EQ(ChannelCreate(1), 0u) << "stale again, after a channel opened";
  EXPECT_EQ(ChannelCreate(1), 0u);
  EXPECT_EQ(capture.Reports(),
            (std::vector<std::string>{NoDestination(path, "No such file or directory"),
                                      NoDestination(path, "Connection refused")}));
}

// The default endpoint in a private folder that does not exist yet.
TEST(Endpoint, NoPrivateDirectoryIsNoPeer) {
  TempDirectory temp;
  ScopedEnv endpoint("KIV_IPC_ENDPOINT", nullptr);
  ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  ScopedEnv tmp("TMPDIR", temp.Path().c_str());
  KivTestForgetOpenFailureReport();
  DebugCapture capture;
  EXPECT_EQ(ChannelCreate(1), 0u);
  EXPECT_EQ(capture.Reports(), std::vector<std::string>{NoDestination(
                                   kivipc::ResolveEndpoint().path, "No such file or directory")});
}

TEST(Endpoint, OverlongPathIsReported) {
  const std::string path = "/tmp/" + std::string(200, 'x');
  ScopedEnv endpoint("KIV_IPC_ENDPOINT", path.c_str());
  KivTestForgetOpenFailureReport();
  DebugCapture capture;
  EXPECT_EQ(ChannelCreate(1), 0u);
  const auto reports = capture.Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0],
            "kivIPC: cannot open a channel: endpoint path '" + path + "' is empty or longer than 107 bytes");
}

TEST(Endpoint, StaleSocketIsReplacedLivePeerAndOtherFilesRefused) {
  TempDirectory temp;
  const std::string path = temp.Path() + "/kiv.sock";
  std::string error;
  {
    TestServer dead(path);
    ASSERT_TRUE(dead.Listening()) << dead.Error();
    dead.Abandon();
  }
  TestServer live(path);
  ASSERT_TRUE(live.Listening()) << "stale file replaced: " << live.Error();

  // live is still in scope and listening, so this time the same path must be refused and not taken
  // over as it was from dead.
  TestServer second(path);
  EXPECT_FALSE(second.Listening());
  EXPECT_EQ(second.Error(), "another peer is listening on '" + path + "'");

  const std::string file = temp.Path() + "/plain";
  FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  TestServer onFile(file);
  EXPECT_FALSE(onFile.Listening());
  EXPECT_EQ(onFile.Error(), "'" + file + "' exists and is not a socket");
}

// A connection asks for a send buffer that takes a 16 MiB frame at once:
// Linux grants twice the size asked for, up to twice its limit (wmem_max).
TEST(Endpoint, AConnectionAsksForASendBufferThatTakesALargeFrame) {
  FILE* limitFile = std::fopen("/proc/sys/net/core/wmem_max", "r");
  ASSERT_NE(limitFile, nullptr);
  long limit = 0;
  EXPECT_EQ(std::fscanf(limitFile, "%ld", &limit), 1);
  std::fclose(limitFile);
  const long expected = 2 * std::min(limit, 16l << 20);

  TempDirectory temp;
  const std::string path = temp.Path() + "/kiv.sock";
  TestServer server(path);
  ASSERT_TRUE(server.Listening()) << server.Error();
  int fd = -1;
  std::string error;
  ASSERT_EQ(kivipc::ConnectEndpoint(kivipc::ExplicitEndpoint(path), fd, error),
            kivipc::ConnectResult::Connected)
      << error;
  int size = 0;
  socklen_t length = sizeof size;
  EXPECT_EQ(::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &length), 0);
  EXPECT_EQ(size, expected);
  ::close(fd);
}

TEST(Endpoint, PeerCredentialsMustBeOurs) {
  int pair[2];
  // Both ends of the pair belong to this process, so the user check has to pass whoever runs the
  // test.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  std::string error;
  EXPECT_TRUE(kivipc::PeerIsSameUser(pair[0], error)) << error;
  ::close(pair[0]);
  ::close(pair[1]);

  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  // A listener of another user, in a directory that user may write to.
  TempDirectory temp;
  ::chmod(temp.Path().c_str(), 0777);
  const std::string path = temp.Path() + "/other.sock";
  // Tells the parent when the child is listening. Without it, ChannelCreate could run before the
  // socket exists, which gives 0 but no report.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves only through _exit or a signal, so it never returns into the test framework
  // or runs the destructor of temp, which belongs to the parent.
  if (child == 0) {
    ::close(ready[0]);
    // The group has to change first, since the process may no longer change it once it has given
    // up root.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    kivipc::Listener listener;
    std::string ignored;
    if (!kivipc::ListenEndpoint(kivipc::ExplicitEndpoint(path), listener, ignored)) ::_exit(2);
    ::chmod(path.c_str(), 0666);
    [[maybe_unused]] ssize_t w = ::write(ready[1], "r", 1);
    for (;;) ::pause();  // until the parent is done with it
  }
  ::close(ready[1]);
  char c = 0;
  // The parent has closed its write end, so if the child exits early this read returns 0 and the
  // test fails instead of hanging.
  ASSERT_EQ(::read(ready[0], &c, 1), 1) << "child listening";

  ScopedEnv endpoint("KIV_IPC_ENDPOINT", path.c_str());
  DebugCapture capture;
  EXPECT_EQ(ChannelCreate(1), 0u);
  const auto reports = capture.Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "kivIPC: cannot open a channel: peer runs as uid 65534, not as uid 0");

  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(ready[0]);
}

}  // namespace
