// Collects debugger-output reports for the lifetime of the object. Reports come
// from the channel's I/O thread, so the list is guarded.
#ifndef TAMO_TESTS_KIVIPC_DEBUGCAPTURE_H
#define TAMO_TESTS_KIVIPC_DEBUGCAPTURE_H

#include "debug_output_sink.h"

#include <mutex>
#include <string>
#include <vector>

class DebugCapture {
 public:
  DebugCapture() { SetDebugOutputSink(&DebugCapture::Sink, this); }
  ~DebugCapture() { SetDebugOutputSink(nullptr, nullptr); }

  std::vector<std::string> Reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }

 private:
  static void Sink(const char* text, void* context) {
    auto* self = static_cast<DebugCapture*>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->reports_.emplace_back(text);
  }

  std::mutex mutex_;
  std::vector<std::string> reports_;
};

#endif
