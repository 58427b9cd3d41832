// Runs the round-trip oracle over the seed corpus, in the format its file
// extension names, so that the fuzz entry point is exercised on every build.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "CodecRoundTrip.h"
#include "value/Value.h"

namespace {

namespace fs = std::filesystem;

TEST(CodecCorpus, RoundTripHoldsForEverySeed) {
  int seeds = 0;
  for (const auto& entry : fs::directory_iterator(TAMO_CODEC_CORPUS)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".json" && ext != ".xml") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int format = ext == ".json" ? CodecFormat::Json : CodecFormat::Xml;
    std::string detail;
    EXPECT_TRUE(CodecRoundTrip(reinterpret_cast<const uint8_t*>(text.data()), text.size(), format, &detail))
        << entry.path() << "\n" << detail;
    // Every seed is a valid document: it must parse to something.
    Value v;
    v.Parse(text, format);
    EXPECT_FALSE(v.IsNull()) << entry.path();
    ++seeds;
  }
  EXPECT_GE(seeds, 6);
}

}  // namespace
