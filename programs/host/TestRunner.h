// tamoipc-host --test: runs each script as a test, in a process of its own,
// and writes TAP on standard output: the plan, "ok N - SCRIPT" or "not ok N -
// SCRIPT" with "# " lines giving the reasons, and a last line that sums up.
#pragma once

#include <string>
#include <vector>

struct TestRunOptions {
  std::vector<std::string> scripts;
  // Passed on to each test's process, which runs them as tamoipc-host
  // --test-reasons FILE OPTIONS... SCRIPT.
  std::vector<std::string> childOptions;
};

// 0 when every script passed, 1 when any failed.
int RunTests(const TestRunOptions& options);
