// The codecs' fuzz entry: the first byte picks the format (even: XML, odd:
// JSON), the rest is the text, and the round-trip oracle must hold for it; a
// JSON text must also read and write back alike on the request path's direct
// paths and the paths through Value.

#include "CodecRoundTrip.h"
#include "DirectJsonAgreement.h"
#include "tests/fuzz_support/FuzzEntry.h"

bool FuzzOne(const uint8_t* data, size_t size, std::string* detail) {
  if (size == 0) return true;
  const bool json = data[0] & 1;
  if (!CodecRoundTrip(data + 1, size - 1, json, detail)) return false;
  return !json || DirectJsonAgreement(reinterpret_cast<const char*>(data + 1), size - 1, detail);
}
