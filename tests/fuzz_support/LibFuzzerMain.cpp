// libFuzzer's entry: a broken oracle is a crash, with what differed on stderr.

#include <cstdio>
#include <cstdlib>

#include "tests/fuzz_support/FuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string detail;
  if (!FuzzOne(data, size, &detail)) {
    std::fprintf(stderr, "fuzz oracle failed:\n%s\n", detail.c_str());
    std::abort();
  }
  return 0;
}
