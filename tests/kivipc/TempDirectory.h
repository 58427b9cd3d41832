// A private (mode 0700) temporary directory, removed with its contents at the end
// of the scope. Kept short: socket paths must fit in 107 bytes.
#ifndef TAMO_TESTS_KIVIPC_TEMPDIRECTORY_H
#define TAMO_TESTS_KIVIPC_TEMPDIRECTORY_H

#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <stdexcept>
#include <string>

class TempDirectory {
 public:
  TempDirectory() {
    char pattern[] = "/tmp/kivipc-test-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDirectory() {
    ::nftw(
        path_.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*) { return std::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
  }
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

#endif
