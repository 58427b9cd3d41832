// What tamoipc-host --test needs of the platform: a file that a test's process
// inherits and writes its reasons into, and running that process with its
// standard output on the runner's standard error (the runner's own standard
// output carries TAP only).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// An unnamed scratch file, open for reading and writing, that child processes
// inherit; gone when closed.
class InheritedFile {
 public:
  InheritedFile() = default;
  ~InheritedFile();
  InheritedFile(const InheritedFile&) = delete;
  InheritedFile& operator=(const InheritedFile&) = delete;

  // False, with the reason, when it cannot be made.
  bool Create(std::string& error);
  // How a child names it on its command line (a descriptor or handle number).
  const std::string& Name() const { return name_; }
  // Everything written into it so far, by anyone.
  bool ReadAll(std::string& text) const;

 private:
  std::string name_;
  intptr_t native_ = -1;  // the descriptor, or the handle's value
};

// Opens the inherited file named `name` for appending; null when it is not one.
std::FILE* OpenInheritedFile(const char* name);

// How a child process ended.
struct ProcessEnd {
  bool started = false;
  std::string error;  // why it did not start
  bool exited = true;  // false: ended by a signal or an exception
  unsigned code = 0;   // the exit code, or the signal or exception number
};

// Runs args[0] with args, its standard input ours, its standard output and
// standard error our standard error, and waits for its end.
ProcessEnd RunTestProcess(const std::vector<std::string>& args);

// "signal 11 (Segmentation fault)" or "exception 0xC0000005".
std::string DescribeAbnormalEnd(const ProcessEnd& end);
