/*
 * Routes payload text to and from Value by a numeric format. The Value methods at the end call the
 * single ValueCodec, whose switch hands the work to the XML or JSON codec instance. ValueCodec
 * holds no state of its own, so the format must be passed on each call.
 */
#include "codec/ValueCodec.h"

#include "codec/JsonCodec.h"
#include "codec/XmlCodec.h"

ValueCodec& ValueCodec::Instance() {
  static ValueCodec instance;
  return instance;
}

Value ValueCodec::Parse(const std::string& text, int format) const {
  switch (format) {
    case CodecFormat::Xml:
      return XmlCodec::Instance().Parse(text);
    case CodecFormat::Json:
      return JsonCodec::Instance().Parse(text);
    default:
      return Value::NullValue;
  }
}

Value ValueCodec::ParseBuffer(const char* data, int32_t length, int format) const {
  switch (format) {
    case CodecFormat::Xml:
      return XmlCodec::Instance().ParseBuffer(data, length);
    case CodecFormat::Json:
      return JsonCodec::Instance().ParseBuffer(data, length);
    default:
      return Value::NullValue;
  }
}

std::string ValueCodec::Serialize(const Value& value, int format) const {
  switch (format) {
    case CodecFormat::Xml:
      return XmlCodec::Instance().Serialize(value);
    case CodecFormat::Json:
      return JsonCodec::Instance().Serialize(value);
    default:
      return std::string();
  }
}

// The codec entry points of Value live here, with the codecs they need.

void Value::Parse(const std::string& text, int format) {
  // Parsing into a separate Value first means an exception from a codec leaves this one as it was.
  // An unknown format still replaces it, with Null.
  Value result = ValueCodec::Instance().Parse(text, format);
  *this = std::move(result);
}

void Value::ParseBuffer(const char* data, int32_t length, int format) {
  Value result = ValueCodec::Instance().ParseBuffer(data, length, format);
  *this = std::move(result);
}

std::string Value::Serialize(int format) const { return ValueCodec::Instance().Serialize(*this, format); }
