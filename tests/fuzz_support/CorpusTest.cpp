// Runs the target's fuzz entry over every file of its corpus, so that the
// entry and the corpus are exercised on every build.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/fuzz_support/FuzzEntry.h"

namespace {

TEST(FuzzCorpus, TheOracleHoldsForEveryEntry) {
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(TAMO_FUZZ_CORPUS)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string detail;
    EXPECT_TRUE(FuzzOne(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &detail))
        << entry.path() << "\n" << detail;
    ++entries;
  }
  EXPECT_GE(entries, TAMO_FUZZ_MIN_SEEDS);
}

}  // namespace
