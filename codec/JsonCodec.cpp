#include "codec/JsonCodec.h"

#include <json-c/json.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <new>

#include "value/ValueLimits.h"

namespace {

struct JsonPut {
  void operator()(json_object* o) const noexcept { json_object_put(o); }
};
using JsonPtr = std::unique_ptr<json_object, JsonPut>;

struct TokenerFree {
  void operator()(json_tokener* t) const noexcept { json_tokener_free(t); }
};

// json-c returns nullptr when it cannot allocate; that surfaces as bad_alloc
// (the partial tree is released by its owner on the way out).
json_object* Checked(json_object* o) {
  if (o == nullptr) throw std::bad_alloc();
  return o;
}

struct TooDeep {};

// level: containers enclosing value, counting itself (the root is level 1).
json_object* ToJsonAt(const Value& value, int level) {
  switch (value.Type()) {
    case ValueType::Boolean:
      return Checked(json_object_new_boolean(value.AsBool() ? 1 : 0));
    case ValueType::Integer:
      return Checked(json_object_new_int(value.AsInt()));
    case ValueType::Number: {
      const double d = value.AsDouble();
      if (!std::isfinite(d)) return nullptr;  // no JSON form: null
      const int32_t t = value.AsInt();
      if (std::fabs(d - static_cast<double>(t)) < 1e-06) return Checked(json_object_new_int(t));
      return Checked(json_object_new_double(d));
    }
    case ValueType::String:
      return Checked(json_object_new_string(value.AsString().c_str()));
    case ValueType::Array:
      break;
    default:
      return nullptr;
  }
  if (level > kValueMaxDepth) throw TooDeep();
  const uint32_t n = value.Size();
  if (value.MemberCount() >= 1 || n == 0) {
    JsonPtr object(Checked(json_object_new_object()));
    auto add = [&object](const char* key, json_object* child) {
      if (json_object_object_add(object.get(), key, child) != 0) {
        json_object_put(child);
        throw std::bad_alloc();
      }
    };
    for (auto it = value.MembersBegin(); it != value.MembersEnd(); ++it) {
      add(it->first.c_str(), ToJsonAt(it->second, level + 1));
    }
    uint32_t i = 0;
    for (const Value* e = value.ElementsBegin(); e != value.ElementsEnd(); ++e, ++i) {
      char key[16];
      std::snprintf(key, sizeof key, "%d", static_cast<int>(i));  // i < 2^31 - 1
      add(key, ToJsonAt(*e, level + 1));
    }
    return object.release();
  }
  JsonPtr array(Checked(json_object_new_array()));
  for (const Value* e = value.ElementsBegin(); e != value.ElementsEnd(); ++e) {
    json_object* child = ToJsonAt(*e, level + 1);
    if (json_object_array_add(array.get(), child) != 0) {
      json_object_put(child);
      throw std::bad_alloc();
    }
  }
  return array.release();
}

Value FromJsonAt(json_object* object, int level) {
  Value result;
  switch (json_object_get_type(object)) {
    case json_type_boolean:
      result = json_object_get_boolean(object) != 0;
      break;
    case json_type_double:
      result = json_object_get_double(object);
      break;
    case json_type_int: {
      // Integer holds 32 bits: a wider JSON integer becomes a Number of its
      // value. json-c keeps integers above INT64_MAX unsigned, and its signed
      // accessor gives INT64_MAX for them.
      const int64_t i = json_object_get_int64(object);
      if (i >= INT32_MIN && i <= INT32_MAX) {
        result = static_cast<int32_t>(i);
      } else if (i == INT64_MAX) {
        result = static_cast<double>(json_object_get_uint64(object));
      } else {
        result = static_cast<double>(i);
      }
      break;
    }
    case json_type_string:
      result = json_object_get_string(object);  // up to the first NUL byte
      break;
    case json_type_object: {
      if (level > kValueMaxDepth) break;
      json_object_object_foreach(object, key, child) {
        result.Member(key) = FromJsonAt(child, level + 1);
      }
      break;
    }
    case json_type_array:
      if (level > kValueMaxDepth) break;
      for (size_t i = 0; i < json_object_array_length(object) && i < kValueMaxElements; ++i) {
        result.Element(static_cast<uint32_t>(i)) = FromJsonAt(json_object_array_get_idx(object, i), level + 1);
      }
      break;
    default:  // null and anything else
      break;
  }
  return result;
}

// length -1: json-c reads up to the first NUL itself.
Value ParseText(const char* data, int length) {
  // json-c counts the top level as one level of its stack, hence the + 1.
  std::unique_ptr<json_tokener, TokenerFree> tokener(json_tokener_new_ex(kValueMaxDepth + 1));
  if (!tokener) throw std::bad_alloc();
  JsonPtr tree(json_tokener_parse_ex(tokener.get(), data, length));
  tokener.reset();
  if (!tree) return Value();
  return FromJsonAt(tree.get(), 1);
}

}  // namespace

JsonCodec& JsonCodec::Instance() {
  static JsonCodec instance;
  return instance;
}

json_object* JsonCodec::ToJson(const Value& value) const {
  try {
    return ToJsonAt(value, 1);
  } catch (const TooDeep&) {
    return nullptr;
  }
}

Value JsonCodec::FromJson(json_object* object) const { return FromJsonAt(object, 1); }

std::string JsonCodec::Serialize(const Value& value) const {
  JsonPtr tree(ToJson(value));
  if (!tree) return std::string();
  const char* text = json_object_to_json_string(tree.get());
  if (text == nullptr) throw std::bad_alloc();
  return std::string(text);
}

Value JsonCodec::Parse(const std::string& text) const { return ParseText(text.c_str(), -1); }

Value JsonCodec::ParseBuffer(const char* data, int32_t length) const {
  if (data == nullptr || length < 1) return Value();
  return ParseText(data, length);
}
