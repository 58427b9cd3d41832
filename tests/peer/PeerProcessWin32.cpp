/*
 * Starts the peer with CreateProcess and collects its output on two threads, one for each pipe.
 * ReadPipe appends to out_ or err_ under mutex_ and signals changed_, on which WaitForLine and
 * WaitForError sleep; openPipes_ tells them when no more output can come. Interrupt and Kill end
 * the process and then go through Wait, which joins both readers, so the captured text is complete
 * once it returns.
 */
#include "tests/peer/PeerProcess.h"

#include <chrono>
#include <stdexcept>

namespace {

// kiv-peer.exe sits next to the test executable.
std::string PeerPath() {
  char path[MAX_PATH + 1];
  const DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string self(path, n);
  return self.substr(0, self.find_last_of("\\/") + 1) + "kiv-peer.exe";
}

// One argument quoted for CommandLineToArgvW's rules.
std::string Quote(const std::string& arg) {
  // Backslashes alone need no quoting, as they are special only before a quote. An empty argument
  // does, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and one more escapes the quote: two of them and a
    // quote become five and a quote. Before other characters they stay as they are.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

// Our environment with the entries replaced, added or (for "NAME=") removed.
std::string Environment(const std::vector<std::string>& changes) {
  std::string block;
  char* strings = ::GetEnvironmentStringsA();
  // The block is a run of NUL-terminated strings that ends with an empty one.
  for (const char* e = strings; *e != '\0'; e += std::char_traits<char>::length(e) + 1) {
    const std::string entry = e;
    bool replaced = false;
    for (const std::string& change : changes) {
      const size_t eq = change.find('=');
      // Variable names ignore case on Windows. Comparing up to and including '=' keeps TMP= from
      // matching TMPDIR=.
      if (_strnicmp(entry.c_str(), change.c_str(), eq + 1) == 0) replaced = true;
    }
    if (!replaced) block.append(entry).push_back('\0');
  }
  ::FreeEnvironmentStringsA(strings);
  for (const std::string& change : changes) {
    if (change.back() != '=') block.append(change).push_back('\0');
  }
  block.push_back('\0');
  return block;
}

}  // namespace

PeerProcess::PeerProcess(const std::vector<std::string>& args,
                         const std::vector<std::string>& environment) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE outRead = nullptr;
  HANDLE outWrite = nullptr;
  HANDLE errRead = nullptr;
  HANDLE errWrite = nullptr;
  if (!::CreatePipe(&outRead, &outWrite, &inheritable, 0) ||
      !::CreatePipe(&errRead, &errWrite, &inheritable, 0)) {
    throw std::runtime_error("CreatePipe failed");
  }
  ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  HANDLE input = ::CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &inheritable, OPEN_EXISTING, 0, nullptr);

  const std::string program = PeerPath();
  std::string commandLine = Quote(program);
  for (const std::string& a : args) commandLine += " " + Quote(a);
  std::string env = Environment(environment);

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  // Handle inheritance must be on for the three standard handles to reach the child. The new
  // process group takes the child's process id as its own, which is what Interrupt sends
  // Ctrl-Break to.
  const BOOL started =
      ::CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE,
                       CREATE_NEW_PROCESS_GROUP, &env[0], nullptr, &startup, &process_);
  ::CloseHandle(outWrite);
  ::CloseHandle(errWrite);
  if (input != INVALID_HANDLE_VALUE) ::CloseHandle(input);
  if (!started) {
    ::CloseHandle(outRead);
    ::CloseHandle(errRead);
    throw std::runtime_error("CreateProcess failed for " + program);
  }
  running_ = true;
  // Set before the threads start, because each one counts it down when its pipe ends.
  openPipes_ = 2;
  outReader_ = std::thread(&PeerProcess::ReadPipe, this, outRead, std::ref(out_));
  errReader_ = std::thread(&PeerProcess::ReadPipe, this, errRead, std::ref(err_));
}

PeerProcess::~PeerProcess() {
  if (running_) Kill();
  // The readers use this object's mutex and strings, so they must be finished before the members
  // are destroyed.
  if (outReader_.joinable()) outReader_.join();
  if (errReader_.joinable()) errReader_.join();
  ::CloseHandle(process_.hThread);
  ::CloseHandle(process_.hProcess);
}

void PeerProcess::ReadPipe(HANDLE pipe, std::string& into) {
  char chunk[4096];
  DWORD n = 0;
  while (::ReadFile(pipe, chunk, sizeof chunk, &n, nullptr) && n > 0) {
    // Taken only after ReadFile returns, so a quiet peer does not block the waiting side.
    std::lock_guard<std::mutex> lock(mutex_);
    for (DWORD i = 0; i < n; ++i) {
      if (chunk[i] != '\r') into.push_back(chunk[i]);
    }
    changed_.notify_all();
  }
  ::CloseHandle(pipe);
  std::lock_guard<std::mutex> lock(mutex_);
  --openPipes_;
  changed_.notify_all();
}

template <typename Done>
bool PeerProcess::WaitUntil(Done done, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Waiting ends early once both pipes are closed; done() then decides the result, so text that
  // came last still counts.
  changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                    [&] { return done() || openPipes_ == 0; });
  return done();
}

bool PeerProcess::WaitForLine(const std::string& line, int timeoutMs) {
  return WaitUntil([&] { return out_.find(line + "\n") != std::string::npos; }, timeoutMs);
}

bool PeerProcess::WaitForError(const std::string& text, int timeoutMs) {
  return WaitUntil([&] { return err_.find(text) != std::string::npos; }, timeoutMs);
}

std::string PeerProcess::Errors() {
  std::lock_guard<std::mutex> lock(mutex_);
  return err_;
}

bool PeerProcess::Interrupt(DWORD& code) {
  // This value stays if the peer is still running after the 10 s; the function then still returns
  // true.
  code = STILL_ACTIVE;
  if (!running_ || !::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, process_.dwProcessId)) {
    return false;
  }
  if (::WaitForSingleObject(process_.hProcess, 10000) == WAIT_OBJECT_0) code = Wait();
  return true;
}

DWORD PeerProcess::Kill() {
  if (!running_) return 0;
  ::TerminateProcess(process_.hProcess, 9);
  return Wait();
}

// The process handle stays open until the destructor, so a second call returns the same code.
DWORD PeerProcess::Wait() {
  ::WaitForSingleObject(process_.hProcess, INFINITE);
  running_ = false;
  if (outReader_.joinable()) outReader_.join();
  if (errReader_.joinable()) errReader_.join();
  DWORD code = 0;
  ::GetExitCodeProcess(process_.hProcess, &code);
  return code;
}
