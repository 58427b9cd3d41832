/*
 * Makes a scratch file that a child process can write to, and runs that child to its end, with
 * POSIX calls. Create keeps the descriptor open and gives its number as the name. The child gets
 * that number on its command line and OpenInheritedFile turns it back into a stream.
 * RunTestProcess blocks until the child has ended, so a ReadAll after it finds what the child
 * flushed.
 */
#include "programs/host/TestProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

// The folder for scratch files: TMPDIR, else /tmp.
std::string ScratchFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && folder[0] != '\0' ? folder : "/tmp";
}

}  // namespace

InheritedFile::~InheritedFile() {
  if (native_ >= 0) ::close(static_cast<int>(native_));
}

bool InheritedFile::Create(std::string& error) {
  const std::string folder = ScratchFolder();
  // Opened without O_CLOEXEC, as mkstemp does below: the descriptor has to stay open, under the
  // same number, in the program that posix_spawn starts.
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR, 0600);
  if (fd < 0) {  // a file system without unnamed files: a named one, unlinked at once
    std::string path = folder + "/tamoipc-test-XXXXXX";
    fd = ::mkstemp(&path[0]);
    if (fd >= 0) ::unlink(path.c_str());
  }
  if (fd < 0) {
    error = "cannot make a scratch file in " + folder + ": " + std::strerror(errno);
    return false;
  }
  native_ = fd;
  name_ = std::to_string(fd);
  return true;
}

bool InheritedFile::ReadAll(std::string& text) const {
  text.clear();
  char buffer[4096];
  off_t offset = 0;
  for (;;) {
    // The child's descriptor shares its file position with this one; pread works from its own
    // offset and leaves that position alone.
    const ssize_t n = ::pread(static_cast<int>(native_), buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text.append(buffer, static_cast<size_t>(n));
    offset += n;
  }
}

std::FILE* OpenInheritedFile(const char* name) {
  char* end = nullptr;
  const long fd = std::strtol(name, &end, 10);
  // The whole text must be a number, so "12x" is refused, and 0 to 2 are the standard streams.
  if (end == name || *end != '\0' || fd < 3 || fd > 0x7FFFFFFF) return nullptr;
  // This also fails for a number that is no open descriptor.
  if (::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC) != 0) return nullptr;  // not for our children
  return ::fdopen(static_cast<int>(fd), "a");
}

ProcessEnd RunTestProcess(const std::vector<std::string>& args) {
  ProcessEnd end;
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  pid_t pid = 0;
  // posix_spawn returns the error number instead of setting errno, hence strerror(status) below.
  const int status = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (status != 0) {
    end.error = "cannot start " + args[0] + ": " + std::strerror(status);
    return end;
  }
  end.started = true;
  int waitStatus = 0;
  while (::waitpid(pid, &waitStatus, 0) < 0) {
    if (errno != EINTR) {
      end.exited = false;
      end.code = 0;
      end.error = std::string("cannot wait for the test's process: ") + std::strerror(errno);
      return end;
    }
  }
  if (WIFEXITED(waitStatus)) {
    end.code = static_cast<unsigned>(WEXITSTATUS(waitStatus));
  } else {
    // Without WUNTRACED, waitpid reports ended children alone, so what did not exit was killed by
    // a signal.
    end.exited = false;
    end.code = static_cast<unsigned>(WTERMSIG(waitStatus));
  }
  return end;
}

std::string DescribeAbnormalEnd(const ProcessEnd& end) {
  const char* name = ::strsignal(static_cast<int>(end.code));
  std::string text = "signal " + std::to_string(end.code);
  if (name != nullptr) text += std::string(" (") + name + ")";
  return text;
}
