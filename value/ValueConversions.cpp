// Conversions between kinds, and the number <-> text rules they share.

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "value/Value.h"

namespace {

// Truncation toward zero; -2147483648 when the truncated value does not fit a
// signed 32-bit integer or d is NaN. Never casts an out-of-range double.
int32_t TruncateToInt(double d) {
  if (d > -2147483649.0 && d < 2147483648.0) return static_cast<int32_t>(d);
  return INT32_MIN;
}

}  // namespace

bool Value::ParseNumber(double& out) const {
  if (type_ != ValueType::String) return false;
  const char* text = u_.string->c_str();  // the text ends at its first NUL
  char* end = nullptr;
  out = std::strtod(text, &end);
  if (end == text) return false;
  while (*end != '\0' && std::isspace(static_cast<unsigned char>(*end))) ++end;
  return *end == '\0';
}

bool Value::FormatNumber(std::string& out) const {
  const double d = type_ == ValueType::Integer ? static_cast<double>(u_.integer) : u_.number;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.14g", d);
  out.assign(buffer);
  return true;
}

bool Value::IsNumeric() const {
  if (type_ == ValueType::Integer || type_ == ValueType::Number) return true;
  double ignored;
  return type_ == ValueType::String && ParseNumber(ignored);
}

bool Value::AsBool() const noexcept { return type_ == ValueType::Boolean && u_.boolean; }

int32_t Value::AsInt(int32_t def) const {
  switch (type_) {
    case ValueType::Integer:
      return u_.integer;
    case ValueType::Number:
      return TruncateToInt(u_.number);
    case ValueType::String: {
      double d;
      return ParseNumber(d) ? TruncateToInt(d) : def;
    }
    default:
      return def;
  }
}

double Value::AsDouble(double def) const {
  switch (type_) {
    case ValueType::Integer:
      return static_cast<double>(u_.integer);
    case ValueType::Number:
      return u_.number;
    case ValueType::String: {
      double d;
      return ParseNumber(d) ? d : def;
    }
    default:
      return def;
  }
}

float Value::AsFloat() const {
  const double d = AsDouble();
  // Magnitudes that round beyond FLT_MAX become infinities explicitly: a
  // double -> float conversion out of range is undefined behaviour.
  if (std::fabs(d) >= 0x1.ffffffp127) return d > 0 ? HUGE_VALF : -HUGE_VALF;
  return static_cast<float>(d);
}

std::string Value::AsString(const std::string& def) const {
  switch (type_) {
    case ValueType::String:
      return *u_.string;
    case ValueType::Integer:
    case ValueType::Number: {
      std::string text;
      FormatNumber(text);
      return text;
    }
    case ValueType::Boolean:
      return u_.boolean ? "true" : "false";
    default:
      return def;
  }
}
