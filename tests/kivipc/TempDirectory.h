// A private temporary directory (mode 0700 on Unix), removed with its contents
// at the end of the scope. Kept short: socket paths must fit in 107 bytes.
#ifndef TAMO_TESTS_KIVIPC_TEMPDIRECTORY_H
#define TAMO_TESTS_KIVIPC_TEMPDIRECTORY_H

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <ftw.h>
#endif

class TempDirectory {
 public:
#if defined(_WIN32)
  TempDirectory() {
    char base[MAX_PATH + 1];
    const DWORD n = ::GetTempPathA(sizeof base, base);
    // A result above MAX_PATH is the size a longer path would need, not a length written, so it is
    // a failure too.
    if (n == 0 || n > MAX_PATH) throw std::runtime_error("GetTempPath failed");
    static unsigned counter = 0;
    for (;;) {
      // The process id keeps parallel runs apart; a directory left by an earlier process with the
      // same id only moves the counter on.
      path_ = std::string(base) + "kivipc-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
              std::to_string(++counter);
      if (::CreateDirectoryA(path_.c_str(), nullptr)) break;
      if (::GetLastError() != ERROR_ALREADY_EXISTS) {
        throw std::runtime_error("CreateDirectory failed");
      }
    }
  }
  // The tests make plain files only.
  ~TempDirectory() {
    WIN32_FIND_DATAA entry;
    const HANDLE find = ::FindFirstFileA((path_ + "\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
          ::DeleteFileA((path_ + "\\" + entry.cFileName).c_str());
        }
      } while (::FindNextFileA(find, &entry));
      ::FindClose(find);
    }
    ::RemoveDirectoryA(path_.c_str());
  }
#else
  TempDirectory() {
    // mkdtemp fills in the X's in place, so this must be a writable array. The path has 23
    // characters, and /kiv.sock brings it to 32.
    char pattern[] = "/tmp/kivipc-test-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  // FTW_DEPTH visits contents before their directory, which can only be removed when empty;
  // FTW_PHYS keeps the walk from following symbolic links.
  ~TempDirectory() {
    ::nftw(
        path_.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*) { return std::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
  }
#endif
  // A copy's destructor would remove the directory under the other object.
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

#endif
