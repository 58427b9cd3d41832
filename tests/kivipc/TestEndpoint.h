// A fresh endpoint of its own for one test: a socket in a private temporary
// directory, or on Windows a pipe name that no other test uses.
#ifndef TAMO_TESTS_KIVIPC_TESTENDPOINT_H
#define TAMO_TESTS_KIVIPC_TESTENDPOINT_H

#include "tests/kivipc/TempDirectory.h"

#include <string>

class TestEndpoint {
 public:
#if defined(_WIN32)
  TestEndpoint() {
    static unsigned counter = 0;
    path_ = "\\\\.\\pipe\\kivipc-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
            std::to_string(++counter);
  }
#else
  TestEndpoint() : path_(temp_.Path() + "/kiv.sock") {}
#endif

  const std::string& Path() const { return path_; }

 private:
#if !defined(_WIN32)
  TempDirectory temp_;
#endif
  std::string path_;
};

#endif
