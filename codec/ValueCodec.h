#pragma once
// ValueCodec: the front door between Value and payload text. Picks the codec
// by format number (CodecFormat::Xml, CodecFormat::Json); any other number
// parses to Null and serialises to the empty text.
//
// Link tamo_codec: it holds these codecs and also defines Value::Parse,
// Value::ParseBuffer and Value::Serialize, which call ValueCodec::Instance().

#include <cstdint>
#include <string>

#include "value/Value.h"

class ValueCodec {
 public:
  static ValueCodec& Instance();

  Value Parse(const std::string& text, int format) const;
  Value ParseBuffer(const char* data, int32_t length, int format) const;
  std::string Serialize(const Value& value, int format) const;

 private:
  ValueCodec() = default;
};
