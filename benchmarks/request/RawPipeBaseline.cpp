/*
 * Times a bare byte-mode named pipe between two processes. RunRawPipeBaseline creates the pipe,
 * starts this executable again as the echo, waits for it to connect and then runs either the
 * small-frame measures or the large echoes. RunRawPipeEcho is the child's side and loops until a
 * read or write fails. The parent therefore closes its pipe handle before it waits for the child,
 * since that is what ends the child's loop.
 */
#include "benchmarks/request/RawPipeBaseline.h"

#include "benchmarks/request/RawFraming.h"

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace requestbench {
namespace {

constexpr DWORD kPipeBuffer = 64 * 1024;  // as the channel's pipe

bool WriteAll(HANDLE pipe, const char* data, size_t size) {
  while (size > 0) {
    DWORD n = 0;
    // Caps each call at 1 MiB, which also keeps the size within a DWORD: 2.5 MiB goes as 1, 1 and
    // 0.5. A transfer of zero bytes counts as failure, so the loop cannot spin.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1 << 20));
    if (!::WriteFile(pipe, data, chunk, &n, nullptr) || n == 0) return false;
    data += n;
    size -= n;
  }
  return true;
}

bool ReadAll(HANDLE pipe, char* data, size_t size) {
  while (size > 0) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1 << 20));
    // A byte-mode read may return fewer bytes than asked for, hence the loop until size is
    // reached.
    if (!::ReadFile(pipe, data, chunk, &n, nullptr) || n == 0) return false;
    data += n;
    size -= n;
  }
  return true;
}

// Keeps work.inFlight requests outstanding: a writer thread sends while it has
// credit, and every answer read gives one back. A blocking pipe handle cannot
// be polled, so the two directions have a thread each.
void Pipelined(HANDLE pipe, const Workload& work) {
  const std::string frame = MakeFrame(kSmallBody);
  std::mutex mutex;
  std::condition_variable credit;
  // The mutex guards owed, sent and failed while both threads run. owed equals inFlight + answered
  // - sent whenever the reader has returned its credit, so at most inFlight requests are
  // outstanding.
  int owed = work.inFlight;
  int sent = 0;
  bool failed = false;
  const Clock::time_point start = Clock::now();
  std::thread writer([&] {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        credit.wait(lock, [&] { return owed > 0 || sent == work.pipelinedAnswers || failed; });
        // Credit can be left over at the end, so the total sent decides when to stop, not owed.
        if (sent == work.pipelinedAnswers || failed) return;
        --owed;
        ++sent;
      }
      // Written without the lock, so that the reader can hand back credit while this call blocks.
      if (!WriteAll(pipe, frame.data(), frame.size())) {
        std::lock_guard<std::mutex> lock(mutex);
        failed = true;
        return;
      }
    }
  });
  std::string buffer(256 * 1024, '\0');
  size_t partial = 0;
  int answered = 0;
  while (answered < work.pipelinedAnswers) {
    DWORD n = 0;
    if (!::ReadFile(pipe, &buffer[0], static_cast<DWORD>(buffer.size()), &n, nullptr) || n == 0) {
      std::lock_guard<std::mutex> lock(mutex);
      failed = true;
      break;
    }
    partial += n;
    // Answers have the same size as requests, so counting bytes is enough. With 20-byte frames, 8
    // bytes left over plus a read of 50 make 58: 2 complete answers, 18 bytes carried on.
    const int complete = static_cast<int>(partial / frame.size());
    partial %= frame.size();
    answered += complete;
    std::lock_guard<std::mutex> lock(mutex);
    owed += complete;
    credit.notify_one();
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    // After a failed read no more credit comes, so the writer needs this wake-up to see failed and
    // let join return.
    credit.notify_one();
  }
  writer.join();
  if (!failed) Report("raw.pipelined_per_s", answered / (MicrosecondsSince(start) / 1e6));
}

}  // namespace

int RunRawPipeEcho(const char* pipeName) {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  // Tries up to 100 times, as the open can fail while the pipe's single instance is not available.
  for (int attempt = 0; attempt < 100 && pipe == INVALID_HANDLE_VALUE; ++attempt) {
    pipe = ::CreateFileA(pipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
    if (pipe == INVALID_HANDLE_VALUE) ::WaitNamedPipeA(pipeName, 100);
  }
  if (pipe == INVALID_HANDLE_VALUE) return 1;
  EchoBuffer buffer;
  for (;;) {
    size_t room = 0;
    char* space = buffer.Space(room);
    DWORD n = 0;
    // room is not zero here: Received keeps less than one whole frame and grows the buffer until
    // that frame fits.
    if (!::ReadFile(pipe, space, static_cast<DWORD>(room), &n, nullptr) || n == 0) break;
    if (!buffer.Received(n, [pipe](const char* data, size_t size) {
          return WriteAll(pipe, data, size);
        })) {
      break;
    }
  }
  ::CloseHandle(pipe);
  return 0;
}

int RunRawPipeBaseline(const Workload& work, Measures measures) {
  // The process id keeps concurrent runs apart, and FILE_FLAG_FIRST_PIPE_INSTANCE makes creation
  // fail if the name is already taken.
  const std::string name =
      "\\\\.\\pipe\\tamo-raw-baseline-" + std::to_string(::GetCurrentProcessId());
  HANDLE pipe = ::CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, kPipeBuffer,
                                   kPipeBuffer, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "request-benchmark: cannot create the baseline's pipe\n");
    return 1;
  }
  char self[MAX_PATH];
  const DWORD length = ::GetModuleFileNameA(nullptr, self, MAX_PATH);
  // The path is quoted because it may contain spaces; the pipe must exist by now, since the child
  // opens it by this name.
  std::string command = "\"" + std::string(self, length) + "\" raw-echo " + name;
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child = {};
  if (length == 0 || !::CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                                       nullptr, &startup, &child)) {
    std::fprintf(stderr, "request-benchmark: cannot start the baseline's echo\n");
    ::CloseHandle(pipe);
    return 1;
  }
  // The child may connect before this call, which then returns zero with ERROR_PIPE_CONNECTED;
  // that counts as connected.
  if (!::ConnectNamedPipe(pipe, nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) {
    std::fprintf(stderr, "request-benchmark: the baseline's echo did not connect\n");
    ::TerminateProcess(child.hProcess, 1);
  } else {
    const auto writeAll = [pipe](const char* data, size_t size) {
      return WriteAll(pipe, data, size);
    };
    const auto readAll = [pipe](char* data, size_t size) { return ReadAll(pipe, data, size); };
    if (measures == Measures::RoundTrips) {
      RunSequentialRoundTrips(work, writeAll, readAll);
      Pipelined(pipe, work);
    } else {
      RunLargeEchoes(work, writeAll, readAll);
    }
  }
  ::CloseHandle(pipe);
  ::WaitForSingleObject(child.hProcess, INFINITE);
  ::CloseHandle(child.hProcess);
  ::CloseHandle(child.hThread);
  return 0;
}

}  // namespace requestbench
