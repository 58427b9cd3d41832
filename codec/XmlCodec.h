#pragma once
// XmlCodec: Value <-> XML text through the host's XML library (kivXML).
//
// A document is an Array with exactly one member: the root tag's name and the
// converted root. Within a tag, attributes and sub-tags become members; a name
// met more than once becomes an Array of its occurrences in document order.
// Leaf texts that ScanInteger accepts become Integers, other texts Strings, a
// leaf without text Null. Writing emits members in key order as sub-tags, an
// Array with elements as repeated sub-tags, scalars as their AsString text;
// attributes are never written.
//
// Depth: a Value nested deeper than kValueMaxDepth, or than the library's own
// limit, serialises to the empty text; deeper documents do not parse (Null).

#include <cstdint>
#include <string>

#include "kivXML.h"
#include "value/Value.h"

class XmlCodec {
 public:
  static XmlCodec& Instance();

  std::string Serialize(const Value& value) const;
  Value Parse(const std::string& text) const;  // up to the first NUL byte
  // Null for a null pointer or a length below 1.
  Value ParseBuffer(const char* data, int32_t length) const;

  // Writes value into tag (value text or sub-tags) and returns tag. Containers
  // nested beyond kValueMaxDepth are left out.
  kivXMLTag* FillTag(const Value& value, kivXMLTag* tag) const;
  // Converts tag (not consumed).
  Value TagToValue(kivXMLTag* tag) const;

  // One 32-bit integer, decimal or 0x hexadecimal, optional sign, white space
  // around it; out is set to 0 first. -2147483648 is not accepted.
  static bool ScanInteger(const char* text, int32_t& out);

 private:
  XmlCodec() = default;
};
