// The codec's named seeds are what the fuzz entry reads: a format byte ('0'
// XML, '1' JSON, as the file's extension says) and then a valid document.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "value/Value.h"

namespace {

TEST(CodecSeeds, EachStartsWithItsFormatByteAndThenParses) {
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(TAMO_CODEC_CORPUS)) {
    SCOPED_TRACE(entry.path().string());
    const std::string ext = entry.path().extension().string();
    if (ext != ".json" && ext != ".xml") continue;  // found by the fuzzer: any bytes
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    const int format = ext == ".json" ? CodecFormat::Json : CodecFormat::Xml;
    EXPECT_EQ(bytes[0], ext == ".json" ? '1' : '0');
    EXPECT_EQ(bytes[0] & 1, format);
    Value v;
    v.Parse(bytes.substr(1), format);
    EXPECT_FALSE(v.IsNull());
    ++seeds;
  }
  EXPECT_GE(seeds, 7);
}

}  // namespace
