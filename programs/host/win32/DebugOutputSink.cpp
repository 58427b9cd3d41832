// SetDebugOutputSink on Windows. OutputDebugStringA raises DBG_PRINTEXCEPTION_C
// with the text's length and address, for a debugger to see; a vectored
// exception handler sees it first, hands the text to the sink and continues, as
// an attached debugger would. Without a sink the exception takes its usual way.
// The handler stays installed once added: removing it could race with a report
// that another thread is making.
//
// Why in the process, and not by listening on DBWIN_BUFFER as debug-output
// viewers do: that buffer is one per session, so a listener gets every
// process's lines, 4 KB at a time, and takes them from any viewer already
// running; the handler gets this process's lines only, whole, and leaves other
// viewers alone. An attached debugger sees the exception first and keeps the
// report. Windows 10 and later raise DBG_PRINTEXCEPTION_WIDE_C first for
// OutputDebugStringW and fall back to DBG_PRINTEXCEPTION_C when nothing takes
// it: passing the wide one on gives each report to the sink exactly once.
#include <windows.h>

#include "debug_output_sink.h"

#include <mutex>

namespace {

std::mutex sinkMutex;
DebugOutputSink sink = nullptr;
void* sinkContext = nullptr;
bool handlerAdded = false;

LONG CALLBACK OnException(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  if (record->ExceptionCode != DBG_PRINTEXCEPTION_C || record->NumberParameters < 2) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  std::lock_guard<std::mutex> lock(sinkMutex);
  if (sink == nullptr) return EXCEPTION_CONTINUE_SEARCH;
  sink(reinterpret_cast<const char*>(record->ExceptionInformation[1]), sinkContext);
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

extern "C" void SetDebugOutputSink(DebugOutputSink newSink, void* context) {
  std::lock_guard<std::mutex> lock(sinkMutex);
  sink = newSink;
  sinkContext = context;
  if (newSink != nullptr && !handlerAdded) {
    handlerAdded = AddVectoredExceptionHandler(1, OnException) != nullptr;
  }
}
