/*
 * Implements the round-trip oracle by comparing the texts of two successive parse and serialise
 * passes.
 */
#include "CodecRoundTrip.h"

#include <climits>

#include "value/Value.h"

bool CodecRoundTrip(const uint8_t* data, size_t size, int format, std::string* detail) {
  // ParseBuffer takes its length as int32_t, so a larger input is skipped and counts as holding.
  if (size > static_cast<size_t>(INT32_MAX)) return true;
  Value first;
  first.ParseBuffer(reinterpret_cast<const char*>(data), static_cast<int32_t>(size), format);
  std::string text1 = first.Serialize(format);
  if (format == CodecFormat::Xml) {
    Value normalised;
    normalised.Parse(text1, format);
    text1 = normalised.Serialize(format);
  }
  Value second;
  second.Parse(text1, format);
  const std::string text2 = second.Serialize(format);
  if (text1 == text2) return true;
  if (detail != nullptr) *detail = "first: " + text1 + "\nsecond: " + text2;
  return false;
}
