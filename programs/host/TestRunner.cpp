/*
 * Runs the scripts one after another, each in a new process of this same executable, and prints
 * the results as TAP. RunOne collects reasons for failing from the scratch file and from the way
 * the process ended; RunTests takes an empty list as a pass. Whatever goes wrong on the way must
 * therefore add a reason.
 */
#include "programs/host/TestRunner.h"

#include "programs/host/ExecutablePath.h"
#include "programs/host/TestProcess.h"

#include <cstdio>
#include <string>

namespace {

// A TAP description: "#" would begin a directive, a line break a new line.
std::string Described(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '#') {
      // The backslash keeps the mark literal: "a#1" is printed as "a\#1".
      out += "\\#";
    } else if (c == '\n' || c == '\r') {
      out += c == '\n' ? "\\n" : "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

// Runs one script's process; its reasons for failing, empty when it passed.
std::vector<std::string> RunOne(const std::string& self, const TestRunOptions& options,
                                const std::string& script) {
  std::vector<std::string> reasons;
  InheritedFile file;
  std::string error;
  if (!file.Create(error)) {
    reasons.push_back(error);
    return reasons;
  }
  std::vector<std::string> args{self, "--test-reasons", file.Name()};
  // The script goes last because the child's option parsing stops at the first argument that is
  // not an option.
  args.insert(args.end(), options.childOptions.begin(), options.childOptions.end());
  args.push_back(script);
  const ProcessEnd end = RunTestProcess(args);
  if (!end.started) {
    reasons.push_back(end.error);
    return reasons;
  }
  std::string text;
  if (!file.ReadAll(text)) reasons.push_back("cannot read what the test's process wrote");
  size_t start = 0;
  while (start < text.size()) {
    size_t stop = text.find('\n', start);
    // A last line without a line break still counts: "a\nb" gives the reasons "a" and "b".
    if (stop == std::string::npos) stop = text.size();
    reasons.push_back(text.substr(start, stop - start));
    start = stop + 1;
  }
  if (!end.exited) {
    // Added even after written reasons, since those do not show that the process was cut short.
    reasons.push_back("its process ended by " + DescribeAbnormalEnd(end));
  } else if (end.code != 0 && reasons.empty()) {
    // A test process that noted its reasons exits with 1 as well, so the code is worth a line just
    // when there are none.
    reasons.push_back("its process exited with code " + std::to_string(end.code));
  }
  return reasons;
}

}  // namespace

int RunTests(const TestRunOptions& options) {
  const std::string self = ExecutableFile();
  const size_t count = options.scripts.size();
  std::printf("1..%zu\n", count);
  std::fflush(stdout);
  size_t failed = 0;
  for (size_t i = 0; i < count; ++i) {
    const std::string& script = options.scripts[i];
    const std::vector<std::string> reasons =
        self.empty() ? std::vector<std::string>{"cannot find this program's own file"}
                     : RunOne(self, options, script);
    if (reasons.empty()) {
      std::printf("ok %zu - %s\n", i + 1, Described(script).c_str());
    } else {
      ++failed;
      std::printf("not ok %zu - %s\n", i + 1, Described(script).c_str());
      for (const std::string& reason : reasons) std::printf("# %s\n", reason.c_str());
    }
    std::fflush(stdout);
  }
  std::printf("# %zu test%s: %zu passed, %zu failed\n", count, count == 1 ? "" : "s",
              count - failed, failed);
  std::fflush(stdout);
  return failed == 0 ? 0 : 1;
}
