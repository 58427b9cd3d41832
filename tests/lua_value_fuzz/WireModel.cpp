/*
 * Predicts what a Lua value turns into when converted to a Value, and what that Value turns into
 * after a trip through JSON. ModelToValue walks the nested tables through Convert, which fills the
 * result in place and collects errors in one shared set. ModelJsonRoundTrip then takes such a
 * ModelValue and returns a new one, leaving its input unchanged.
 */
#include "WireModel.h"

#include <cmath>
#include <tuple>

bool LuaKey::operator<(const LuaKey& other) const {
  return std::tie(kind, integer, number, text) < std::tie(other.kind, other.integer, other.number, other.text);
}

namespace {

// Without a zero byte find gives npos, and substr then keeps the whole string.
std::string UpToZero(const std::string& s) { return s.substr(0, s.find('\0')); }

void Convert(const LuaModel& lua, ToValueModel& out, ModelValue& value) {
  using K = LuaModel::Kind;
  switch (lua.kind) {
    case K::Nil:
      value.kind = ModelValue::Kind::Null;
      return;
    case K::Boolean:
      value.kind = ModelValue::Kind::Boolean;
      value.boolean = lua.boolean;
      return;
    case K::Integer:
      if (lua.integer >= INT32_MIN && lua.integer <= INT32_MAX) {
        value.kind = ModelValue::Kind::Integer;
        value.integer = static_cast<int32_t>(lua.integer);
      } else {
        value.kind = ModelValue::Kind::Number;
        value.number = static_cast<double>(lua.integer);
      }
      return;
    case K::Float:
      value.kind = ModelValue::Kind::Number;
      value.number = lua.number;
      return;
    case K::String:
      value.kind = ModelValue::Kind::String;
      value.text = UpToZero(lua.text);
      return;
    case K::Function:
      // The value stays Null and the walk goes on, so the set gathers each error the table can
      // give, not just the first.
      out.errors.insert(LuaConversionError::Kind::BadValue);
      return;
    case K::Table:
      break;
  }
  value.kind = ModelValue::Kind::Array;
  const int64_t pairs = static_cast<int64_t>(lua.entries.size());
  for (const auto& entry : lua.entries) {
    const LuaKey& key = entry.first;
    switch (key.kind) {
      case LuaKey::Kind::String:
        Convert(entry.second, out, value.members[UpToZero(key.text)]);
        break;
      case LuaKey::Kind::Integer: {
        const int64_t k = key.integer;
        if (k < 1) break;
        // With 1000 pairs, key 2000 is still accepted and 2001 is an error; keys up to 1024 pass
        // however few pairs there are. Pairs counts dropped and string keys too.
        if (k > INT32_MAX || (k > 1024 && k > 2 * pairs)) {
          out.errors.insert(LuaConversionError::Kind::IndexTooLarge);
          break;
        }
        // Gaps stay Null: keys 1 and 3 alone give three elements, the second of them Null.
        if (value.elements.size() < static_cast<size_t>(k)) value.elements.resize(static_cast<size_t>(k));
        Convert(entry.second, out, value.elements[static_cast<size_t>(k - 1)]);
        break;
      }
      case LuaKey::Kind::Float:  // fractional, infinite or beyond 64 bits: dropped
        break;
      case LuaKey::Kind::Boolean:
        out.errors.insert(LuaConversionError::Kind::BadKey);
        break;
    }
  }
}

// -2147483648 for what does not fit, as the Value's own truncation.
int32_t Truncate(double d) {
  // The bounds are open because the fraction is cut off: 2147483647.9 still fits as 2147483647.
  if (d > -2147483649.0 && d < 2147483648.0) return static_cast<int32_t>(d);
  return INT32_MIN;
}

}  // namespace

ToValueModel ModelToValue(const LuaModel& lua) {
  ToValueModel out;
  Convert(lua, out, out.value);
  // One error anywhere discards the whole value, including parts already converted.
  if (!out.errors.empty()) out.value = ModelValue();
  return out;
}

ModelValue ModelJsonRoundTrip(const ModelValue& value) {
  using K = ModelValue::Kind;
  ModelValue out;
  switch (value.kind) {
    case K::Null:
    case K::Boolean:
    case K::Integer:
    case K::String:
      return value;
    case K::Number: {
      const double d = value.number;
      if (!std::isfinite(d)) return out;
      const int32_t t = Truncate(d);
      // Truncation goes towards zero, so 3.0000005 becomes 3, but 2.9999999 is compared with 2 and
      // stays a Number.
      if (std::fabs(d - static_cast<double>(t)) < 1e-06) {
        out.kind = K::Integer;
        out.integer = t;
      } else {
        out = value;
      }
      return out;
    }
    case K::Array:
      break;
  }
  out.kind = K::Array;
  if (!value.members.empty() || value.elements.empty()) {
    for (const auto& m : value.members) out.members[m.first] = ModelJsonRoundTrip(m.second);
    for (size_t i = 0; i < value.elements.size(); ++i) {
      // Written after the members, so element 0 replaces a member already named "0".
      out.members[std::to_string(i)] = ModelJsonRoundTrip(value.elements[i]);
    }
    if (out.members.empty()) return ModelValue();
    return out;
  }
  for (const ModelValue& e : value.elements) out.elements.push_back(ModelJsonRoundTrip(e));
  return out;
}
