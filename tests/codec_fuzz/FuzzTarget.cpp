// libFuzzer entry: the first byte picks the format (even: XML, odd: JSON), the
// rest is the text.

#include <cstdlib>

#include "CodecRoundTrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (!CodecRoundTrip(data + 1, size - 1, data[0] & 1, nullptr)) std::abort();
  return 0;
}
