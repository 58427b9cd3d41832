/*
 * Starts the peer with posix_spawn and gathers its standard output and error through two pipes.
 * There is no reader thread: Pump moves bytes into out_ and err_, and it runs only inside
 * WaitForLine, WaitForError and Wait, so Errors shows what those calls have read so far. Stop
 * sends its signal and then goes through Wait, which reaps the child, sets pid_ to -1 and drains
 * the pipes.
 */
#include "tests/peer/PeerProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

PeerProcess::PeerProcess(const std::vector<std::string>& args,
                         const std::vector<std::string>& environment) {
  int out[2];
  int err[2];
  // Close-on-exec keeps these four descriptors out of the child; the copies dup2 makes there as 1
  // and 2 do not carry the flag.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);

  std::vector<std::string> argStrings = {KIV_PEER_PATH};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const std::string& extra : environment) {
      const size_t eq = extra.find('=');
      // The '=' is part of the comparison: for TMP=/a the first 4 characters count, so TMPDIR=/b
      // is kept.
      if (entry.compare(0, eq + 1, extra, 0, eq + 1) == 0) replaced = true;
    }
    if (!replaced) envStrings.push_back(entry);
  }
  for (const std::string& extra : environment) {
    if (extra.back() != '=') envStrings.push_back(extra);  // "NAME=" clears NAME
  }
  std::vector<char*> envp;
  for (std::string& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The error number is the return value, not errno. The write ends are closed right after, since
  // a copy left open here would keep Pump from seeing EOF.
  const int rc = ::posix_spawn(&pid_, KIV_PEER_PATH, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  outFd_ = out[0];
  errFd_ = err[0];
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(rc));
  }
}

PeerProcess::~PeerProcess() {
  if (pid_ > 0) Stop(SIGKILL);
  ::close(outFd_);
  ::close(errFd_);
}

bool PeerProcess::Pump(int timeoutMs) {
  // poll skips negative descriptors, so a pipe that has ended needs no special case.
  pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  if (outFd_ < 0 && errFd_ < 0) return false;
  const int n = ::poll(fds, 2, timeoutMs);
  if (n <= 0) return false;
  char chunk[4096];
  bool any = false;
  for (int i = 0; i < 2; ++i) {
    if (fds[i].revents == 0) continue;
    const ssize_t got = ::read(fds[i].fd, chunk, sizeof chunk);
    if (got > 0) {
      (i == 0 ? out_ : err_).append(chunk, static_cast<size_t>(got));
      any = true;
    } else if (got == 0) {
      ::close(fds[i].fd);
      (i == 0 ? outFd_ : errFd_) = -1;
      any = true;
    }
  }
  return any;
}

namespace {

template <typename Done>
bool PumpUntil(Done done, int timeoutMs, const std::function<bool(int)>& pump) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    // The condition gets a last look after time or output has run out.
    if (left <= 0 || !pump(static_cast<int>(left))) return done();
  }
  return true;
}

}  // namespace

bool PeerProcess::WaitForLine(const std::string& line, int timeoutMs) {
  return PumpUntil([&] { return out_.find(line + "\n") != std::string::npos; }, timeoutMs,
                   [this](int ms) { return Pump(ms); });
}

bool PeerProcess::WaitForError(const std::string& text, int timeoutMs) {
  return PumpUntil([&] { return err_.find(text) != std::string::npos; }, timeoutMs,
                   [this](int ms) { return Pump(ms); });
}

int PeerProcess::Stop(int signal) {
  // kill with pid -1 would signal every process it may reach.
  if (pid_ <= 0) return -1;
  ::kill(pid_, signal);
  return Wait();
}

int PeerProcess::Wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  // The child's last output may still sit in the pipes after it has exited.
  while (Pump(1000)) {
  }
  return status;
}

std::string PeerProcess::Errors() { return err_; }
