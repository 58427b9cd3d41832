#include "benchmarks/request/RawPipeBaseline.h"

#include "benchmarks/request/Samples.h"

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace requestbench {
namespace {

constexpr DWORD kPipeBuffer = 64 * 1024;  // as the channel's pipe

bool WriteAll(HANDLE pipe, const char* data, size_t size) {
  while (size > 0) {
    DWORD n = 0;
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
    if (!::ReadFile(pipe, data, chunk, &n, nullptr) || n == 0) return false;
    data += n;
    size -= n;
  }
  return true;
}

uint32_t GetU32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

std::string MakeFrame(size_t body) {
  std::string frame(4 + body, 'x');
  const auto length = static_cast<uint32_t>(body);
  std::memcpy(&frame[0], &length, 4);
  return frame;
}

void SequentialRoundTrips(HANDLE pipe, const Workload& work) {
  const std::string frame = MakeFrame(kSmallBody);
  std::string answer(frame.size(), '\0');
  std::vector<double> samples;
  samples.reserve(static_cast<size_t>(work.sequentialRoundTrips));
  for (int i = 0; i < work.sequentialRoundTrips; ++i) {
    const Clock::time_point start = Clock::now();
    if (!WriteAll(pipe, frame.data(), frame.size()) || !ReadAll(pipe, &answer[0], answer.size())) {
      return;
    }
    samples.push_back(MicrosecondsSince(start));
  }
  Report("raw.rtt_p50_us", Percentile(samples, 0.50));
  Report("raw.rtt_p99_us", Percentile(samples, 0.99));
}

// Keeps work.inFlight requests outstanding: a writer thread sends while it has
// credit, and every answer read gives one back. A blocking pipe handle cannot
// be polled, so the two directions have a thread each.
void Pipelined(HANDLE pipe, const Workload& work) {
  const std::string frame = MakeFrame(kSmallBody);
  std::mutex mutex;
  std::condition_variable credit;
  int owed = work.inFlight;
  int sent = 0;
  bool failed = false;
  const Clock::time_point start = Clock::now();
  std::thread writer([&] {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        credit.wait(lock, [&] { return owed > 0 || sent == work.pipelinedAnswers || failed; });
        if (sent == work.pipelinedAnswers || failed) return;
        --owed;
        ++sent;
      }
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
    const int complete = static_cast<int>(partial / frame.size());
    partial %= frame.size();
    answered += complete;
    std::lock_guard<std::mutex> lock(mutex);
    owed += complete;
    credit.notify_one();
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    credit.notify_one();
  }
  writer.join();
  if (!failed) Report("raw.pipelined_per_s", answered / (MicrosecondsSince(start) / 1e6));
}

void Echo(HANDLE pipe, size_t size, int repeats, const char* key) {
  const std::string frame = MakeFrame(size);
  std::string answer(frame.size(), '\0');
  std::vector<double> samples;
  for (int i = 0; i < repeats; ++i) {
    const Clock::time_point start = Clock::now();
    if (!WriteAll(pipe, frame.data(), frame.size()) || !ReadAll(pipe, &answer[0], answer.size())) {
      return;
    }
    samples.push_back(MicrosecondsSince(start));
  }
  Report(key, MegabytesPerSecond(size, Percentile(samples, 0.5)));
}

}  // namespace

int RunRawPipeEcho(const char* pipeName) {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && pipe == INVALID_HANDLE_VALUE; ++attempt) {
    pipe = ::CreateFileA(pipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
    if (pipe == INVALID_HANDLE_VALUE) ::WaitNamedPipeA(pipeName, 100);
  }
  if (pipe == INVALID_HANDLE_VALUE) return 1;
  size_t capacity = 256 * 1024;
  std::unique_ptr<char[]> buffer(new char[capacity]);
  size_t have = 0;
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(pipe, buffer.get() + have, static_cast<DWORD>(capacity - have), &n, nullptr) ||
        n == 0) {
      break;
    }
    have += n;
    size_t start = 0;
    while (have - start >= 4) {
      const size_t frame = 4 + GetU32(buffer.get() + start);
      if (have - start < frame) break;
      if (!WriteAll(pipe, buffer.get() + start, frame)) return 0;
      start += frame;
    }
    std::memmove(buffer.get(), buffer.get() + start, have - start);
    have -= start;
    if (have >= 4 && 4 + GetU32(buffer.get()) > capacity) {
      capacity = 4 + GetU32(buffer.get());
      std::unique_ptr<char[]> larger(new char[capacity]);
      std::memcpy(larger.get(), buffer.get(), have);
      buffer = std::move(larger);
    }
  }
  ::CloseHandle(pipe);
  return 0;
}

int RunRawPipeBaseline(const Workload& work) {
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
  if (!::ConnectNamedPipe(pipe, nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) {
    std::fprintf(stderr, "request-benchmark: the baseline's echo did not connect\n");
    ::TerminateProcess(child.hProcess, 1);
  } else {
    SequentialRoundTrips(pipe, work);
    Pipelined(pipe, work);
    Echo(pipe, kOneMiB, work.largeEchoRepeats, "raw.echo_1mib_mb_s");
    Echo(pipe, kSixteenMiB, std::max(1, work.largeEchoRepeats / 4), "raw.echo_16mib_mb_s");
  }
  ::CloseHandle(pipe);
  ::WaitForSingleObject(child.hProcess, INFINITE);
  ::CloseHandle(child.hProcess);
  ::CloseHandle(child.hThread);
  return 0;
}

}  // namespace requestbench
