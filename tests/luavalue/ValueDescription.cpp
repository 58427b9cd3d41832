/*
 * Renders a Value as one line of text by recursion: scalars return from the switch, while an array
 * leaves it to have its elements and then its members described.
 */
#include "ValueDescription.h"

#include <cstdio>

std::string Describe(const Value& value) {
  char number[64];
  switch (value.Type()) {
    case ValueType::Null:
      return "null";
    case ValueType::Boolean:
      return value.AsBool() ? "true" : "false";
    case ValueType::Integer:
      return "i:" + std::to_string(value.AsInt());
    case ValueType::Number:
      // Seventeen digits tell any two doubles apart; 3.0 prints as n:3, and only the prefix
      // separates it from i:3.
      std::snprintf(number, sizeof number, "n:%.17g", value.AsDouble());
      return number;
    case ValueType::String:
      return "\"" + value.AsString() + "\"";
    case ValueType::Array:
      break;
  }
  std::string text = "[";
  for (const Value* e = value.ElementsBegin(); e != value.ElementsEnd(); ++e) {
    if (e != value.ElementsBegin()) text += ",";
    text += Describe(*e);
  }
  if (value.MemberCount() > 0) {
    text += "|";
    for (auto m = value.MembersBegin(); m != value.MembersEnd(); ++m) {
      if (m != value.MembersBegin()) text += ",";
      text += m->first + "=" + Describe(m->second);
    }
  }
  return text + "]";
}
