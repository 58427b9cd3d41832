// The codecs' fuzz entry: the first byte picks the format (even: XML, odd:
// JSON), the rest is the text, and the round-trip oracle must hold for it.

#include "CodecRoundTrip.h"
#include "tests/fuzz_support/FuzzEntry.h"

bool FuzzOne(const uint8_t* data, size_t size, std::string* detail) {
  if (size == 0) return true;
  return CodecRoundTrip(data + 1, size - 1, data[0] & 1, detail);
}
