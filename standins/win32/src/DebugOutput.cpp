// OutputDebugStringA on Linux: one write(2) per report to standard error, so that
// reports from several threads never interleave within a line.
#include <windows.h>
#include "debug_output_sink.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

std::mutex sinkMutex;
DebugOutputSink sink = nullptr;
void* sinkContext = nullptr;

void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace

extern "C" void SetDebugOutputSink(DebugOutputSink newSink, void* context) {
  std::lock_guard<std::mutex> lock(sinkMutex);
  sink = newSink;
  sinkContext = context;
}

extern "C" VOID WINAPI OutputDebugStringA(LPCSTR text) {
  if (text == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(sinkMutex);
    if (sink != nullptr) {
      sink(text, sinkContext);
      return;
    }
  }
  const size_t length = std::strlen(text);
  const bool needsNewline = length == 0 || text[length - 1] != '\n';
  try {
    std::string line(text, length);
    if (needsNewline) line.push_back('\n');
    WriteAll(STDERR_FILENO, line.data(), line.size());
  } catch (...) {
    // Out of memory: write the text and the newline separately rather than lose it.
    WriteAll(STDERR_FILENO, text, length);
    if (needsNewline) WriteAll(STDERR_FILENO, "\n", 1);
  }
}
