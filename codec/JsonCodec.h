#pragma once
// JsonCodec: Value <-> JSON text through json-c.
//
// Mapping: Null <-> JSON null (never written at the top level: the empty text);
// a JSON integer outside the signed 32-bit range reads as a Number of its value;
// a Number within 1e-06 of its 32-bit truncation is written as that integer;
// an Array with members is an object (members in key order, then the elements
// under "0", "1", ...), one with elements only an array, an empty one an empty
// object; empty objects and arrays read back as Null. A NaN or infinite Number
// has no JSON form and is written as null.
//
// Depth: containers nest at most kValueMaxDepth levels both ways; a deeper
// Value serialises to the empty text, a deeper text parses to Null.

#include <cstdint>
#include <string>

#include "value/Value.h"

struct json_object;

class JsonCodec {
 public:
  static JsonCodec& Instance();

  std::string Serialize(const Value& value) const;
  Value Parse(const std::string& text) const;  // up to the first NUL byte
  // Null for a null pointer or a length below 1.
  Value ParseBuffer(const char* data, int32_t length) const;

  // A new tree owned by the caller (release with json_object_put), or nullptr
  // for JSON null and for a Value nested too deeply to write.
  json_object* ToJson(const Value& value) const;
  // Reads the tree (not consumed); levels beyond the depth bound read as Null.
  Value FromJson(json_object* object) const;

 private:
  JsonCodec() = default;
};
