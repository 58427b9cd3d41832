#pragma once
// A model of what a Lua value becomes on the wire, written from the README's
// table ("What a value becomes on the wire") rather than from the converter:
//   - ToValue: nil -> Null; integers of 32 bits -> Integer, wider ones -> a
//     Number of the same value; floats -> Number; strings up to their first
//     zero byte; tables -> Array: string keys (cut at a zero byte) are members,
//     integer keys 1 .. 2^31 - 1 are elements (a key above 1024 that is also
//     more than twice the table's pairs, or any key of 2^31 or more, is an
//     error), keys below 1 and fractional keys are dropped; another key type
//     or value type is an error.
//   - JSON and back: NaN and infinities become null; a Number within 1e-06 of
//     its 32-bit truncation becomes that integer; a table with members (or
//     with nothing) is an object whose elements follow as members "0", "1",
//     ... (an element overrides a member of the same name), one with elements
//     only an array; an empty object or array reads back as Null.
//   - PushValue: Null -> nil, and an Array's Null elements and members leave
//     no key behind.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "value/LuaValueConverter.h"

// A Value as the model sees it.
struct ModelValue {
  enum class Kind { Null, Boolean, Integer, Number, String, Array };
  Kind kind = Kind::Null;
  bool boolean = false;
  int32_t integer = 0;
  double number = 0;
  std::string text;
  std::map<std::string, ModelValue> members;
  std::vector<ModelValue> elements;
};

// A Lua table key as Lua keeps it (a float key with an integer value is an
// integer key).
struct LuaKey {
  enum class Kind { Integer, Float, String, Boolean };
  Kind kind = Kind::Integer;
  int64_t integer = 0;
  double number = 0;
  std::string text;
  bool operator<(const LuaKey& other) const;
};

// A Lua value as the generator built it.
struct LuaModel {
  enum class Kind { Nil, Boolean, Integer, Float, String, Table, Function };
  Kind kind = Kind::Nil;
  bool boolean = false;
  int64_t integer = 0;
  double number = 0;
  std::string text;
  std::map<LuaKey, LuaModel> entries;
};

// The Value ToValue gives, or the errors it may report (any one of them: the
// traversal order decides which comes first).
struct ToValueModel {
  ModelValue value;
  std::set<LuaConversionError::Kind> errors;
};

ToValueModel ModelToValue(const LuaModel& lua);
// What Serialize as JSON and Parse give back for a Value.
ModelValue ModelJsonRoundTrip(const ModelValue& value);
