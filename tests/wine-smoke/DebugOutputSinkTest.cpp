#include <gtest/gtest.h>

#include <windows.h>

#include "debug_output_sink.h"

#include <string>
#include <thread>
#include <vector>

// The test hook captures the real OutputDebugStringA, from any thread, and
// lets go of it again.

namespace {

void Collect(const char* text, void* context) {
  static_cast<std::vector<std::string>*>(context)->push_back(text);
}

}  // namespace

TEST(WineDebugOutputSink, CapturesEachReportAsGiven) {
  std::vector<std::string> reports;
  SetDebugOutputSink(&Collect, &reports);
  OutputDebugStringA("first");
  OutputDebugStringA("second\n");
  std::thread([] { OutputDebugStringA("from a thread"); }).join();
  SetDebugOutputSink(nullptr, nullptr);
  OutputDebugStringA("after the sink is gone");
  EXPECT_EQ(reports, (std::vector<std::string>{"first", "second\n", "from a thread"}));
}
