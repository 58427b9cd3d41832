/*
 * Holds the stream and the failure flag of a process that runs one test. OpenTestReasons sets the
 * stream, AddTestReason writes to it under the mutex, and TestFailed reads the atomic flag without
 * locking.
 */
#include "programs/host/TestReasons.h"

#include "programs/host/TestProcess.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// Reports come from any thread: the module's, the peer's, a finalizer's.
std::mutex reasonsMutex;
std::FILE* reasons = nullptr;
std::atomic<bool> failed{false};

}  // namespace

bool OpenTestReasons(const char* name) {
  std::lock_guard<std::mutex> lock(reasonsMutex);
  reasons = OpenInheritedFile(name);
  return reasons != nullptr;
}

bool TestReasonsOpen() {
  std::lock_guard<std::mutex> lock(reasonsMutex);
  return reasons != nullptr;
}

void AddTestReason(const char* text) {
  // Set before the stream is looked at, so a failure counts even when no file is open.
  failed = true;
  std::lock_guard<std::mutex> lock(reasonsMutex);
  if (reasons == nullptr) return;
  bool wrote = false;
  for (const char* line = text; *line != '\0';) {
    const char* end = std::strchr(line, '\n');
    const size_t length = end != nullptr ? static_cast<size_t>(end - line) : std::strlen(line);
    if (length == 16 && std::strncmp(line, "stack traceback:", 16) == 0) break;
    std::fwrite(line, 1, length, reasons);
    std::fputc('\n', reasons);
    wrote = true;
    if (end == nullptr) break;
    line = end + 1;
  }
  // Empty text, or text that starts with the traceback line, still leaves a line for the runner to
  // find.
  if (!wrote) std::fputs("(a report without text)\n", reasons);
  std::fflush(reasons);
}

bool TestFailed() { return failed; }
