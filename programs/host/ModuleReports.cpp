#include "programs/host/ModuleReports.h"

#include "programs/host/HostPlatform.h"

#include <debug_output_sink.h>

#include <cstdio>
#include <cstring>

namespace {

// Set before the sink is installed; the sink's own lock orders the calls.
void (*noteReport)(const char*) = nullptr;

void OnModuleReport(const char* text, void*) {
  WriteModuleReport(text);
  if (noteReport != nullptr) noteReport(text);
}

}  // namespace

void WriteModuleReport(const char* text) {
  const size_t length = std::strlen(text);
  std::fwrite(text, 1, length, stderr);
  if (length == 0 || text[length - 1] != '\n') std::fputc('\n', stderr);
  std::fflush(stderr);
}

void ShowModuleReports(void (*alsoNote)(const char* text)) {
  if (alsoNote == nullptr && kDebugOutputIsStandardError) return;
  noteReport = alsoNote;
  SetDebugOutputSink(OnModuleReport, nullptr);
}
