// The Lua conversion against the model of the documented mapping. The input
// describes a Lua value (nested tables, mixed keys, big and small numbers,
// strings with any byte); it is built in a fresh state, then taken through
// ToValue, Serialize as JSON, Parse and PushValue, and every step is compared
// with the model (WireModel.h). The request path's direct conversions
// (LuaJson) must give the same text and the same Lua value.

#include "WireModel.h"
#include "codec/LuaJson.h"
#include "tests/fuzz_support/FuzzEntry.h"
#include "value/Value.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

namespace {

// At this depth Generate makes a function where it would make a table, which ends the nesting.
constexpr int kMaxDepth = 6;
constexpr int kMaxEntries = 10;

// Reads the input; zeros once it is used up.
struct ByteSource {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  // The Make functions share one cursor by reference, so the input alone decides the value, and a
  // zero past its end reads as nil in Generate.
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  uint64_t Word() {
    uint64_t w = 0;
    for (int i = 0; i < 8; ++i) w = (w << 8) | Byte();
    return w;
  }
};

int64_t MakeInteger(ByteSource& in) {
  // The 32-bit limits with their outer neighbours, and 2^53 + 1, the first positive integer a
  // double cannot hold, are where a conversion could change the type or lose digits.
  static const int64_t kEdges[] = {INT32_MIN, INT32_MAX, int64_t{INT32_MAX} + 1, int64_t{INT32_MIN} - 1,
                                   int64_t{1} << 53, (int64_t{1} << 53) + 1, int64_t{1} << 40,
                                   std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                                   0, -1, 1735000000000};
  switch (in.Byte() % 4) {
    case 0:
      return static_cast<int8_t>(in.Byte());
    case 1:
      // Keeps the low 32 bits of the word and reads them as signed, so FFFFFFFF gives -1.
      return static_cast<int32_t>(static_cast<uint32_t>(in.Word()));
    case 2:
      return static_cast<int64_t>(in.Word());
    default:
      return kEdges[in.Byte() % (sizeof kEdges / sizeof kEdges[0])];
  }
}

double MakeFloat(ByteSource& in) {
  static const double kEdges[] = {0.1, -0.0, 1e300, 5e-324, 3e9, 2147483647.5, -2147483648.0000005,
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN(), 9223372036854775808.0,
                                  2.0000004, 0.9999995};
  switch (in.Byte() % 4) {
    case 0: {
      // Any bit pattern is allowed, so this also reaches NaNs, infinities and subnormal numbers.
      const uint64_t bits = in.Word();
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return d;
    }
    case 1:  // an integer and an offset on either side of the 1e-06 line
      // The second byte moves the number by at most 1.28e-06: 228 gives (228 - 128) * 1e-08 =
      // 1e-06, right at the line.
      return static_cast<int8_t>(in.Byte()) + (static_cast<int>(in.Byte()) - 128) * 1e-08;
    case 2:
      return static_cast<int8_t>(in.Byte()) / 8.0;
    default:
      return kEdges[in.Byte() % (sizeof kEdges / sizeof kEdges[0])];
  }
}

std::string MakeText(ByteSource& in) {
  std::string s(in.Byte() % 8, '\0');
  for (char& c : s) c = static_cast<char>(in.Byte());
  return s;
}

int NoOp(lua_State*) { return 0; }

// Pushes a key and describes it as Lua keeps it; false for a key Lua refuses.
bool PushKey(lua_State* L, ByteSource& in, LuaKey& key) {
  switch (in.Byte() % 10) {
    case 0:
    case 1:
    case 2:
      key.kind = LuaKey::Kind::Integer;
      // Three cases in ten draw from 1 to 8, so that keys often run in sequence and repeats
      // overwrite.
      key.integer = 1 + in.Byte() % 8;
      lua_pushinteger(L, key.integer);
      return true;
    case 3:
      key.kind = LuaKey::Kind::Integer;
      key.integer = MakeInteger(in);
      lua_pushinteger(L, key.integer);
      return true;
    case 4: {
      const double d = MakeFloat(in);
      // Lua raises an error for a NaN key. Nothing has been pushed yet, so the caller goes on
      // without popping.
      if (std::isnan(d)) return false;
      lua_pushnumber(L, d);
      // Lua stores a float key with an integer value as that integer.
      if (d == std::floor(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
        // The model needs the same key, or 3.0 and 3 would count as two entries; 0.5 stays a
        // float. The strict upper bound keeps out 2^63, which does not fit int64_t.
        key.kind = LuaKey::Kind::Integer;
        key.integer = static_cast<int64_t>(d);
      } else {
        key.kind = LuaKey::Kind::Float;
        key.number = d;
      }
      return true;
    }
    case 9:
      if (in.Byte() % 4 == 0) {
        key.kind = LuaKey::Kind::Boolean;
        key.integer = in.Byte() & 1;
        lua_pushboolean(L, static_cast<int>(key.integer));
        return true;
      }
      // fall through
    default:
      key.kind = LuaKey::Kind::String;
      key.text = MakeText(in);
      lua_pushlstring(L, key.text.data(), key.text.size());
      return true;
  }
}

// Pushes a value built from the input and describes it in `out`.
void Generate(lua_State* L, ByteSource& in, int depth, LuaModel& out) {
  using K = LuaModel::Kind;
  // Each level keeps its table and a key on the stack while the value is built, so every call
  // makes room for itself.
  lua_checkstack(L, 4);
  // Remainders 5 to 7 go on to make a table; 255 also has remainder 7 but is set aside for a
  // function.
  const uint8_t pick = in.Byte();
  switch (pick % 8) {
    case 0:
      out.kind = K::Nil;
      lua_pushnil(L);
      return;
    case 1:
      out.kind = K::Boolean;
      out.boolean = (in.Byte() & 1) != 0;
      lua_pushboolean(L, out.boolean);
      return;
    case 2:
      out.kind = K::Integer;
      out.integer = MakeInteger(in);
      lua_pushinteger(L, out.integer);
      return;
    case 3:
      out.kind = K::Float;
      out.number = MakeFloat(in);
      lua_pushnumber(L, out.number);
      return;
    case 4:
      out.kind = K::String;
      out.text = MakeText(in);
      lua_pushlstring(L, out.text.data(), out.text.size());
      return;
    default:
      break;
  }
  if (depth >= kMaxDepth || pick == 255) {
    out.kind = K::Function;  // not convertible
    lua_pushcfunction(L, NoOp);
    return;
  }
  out.kind = K::Table;
  lua_newtable(L);
  // Two string keys equal up to their first zero byte would land on one
  // member in an order Lua's traversal decides: the second is not set.
  std::map<std::string, std::string> cutKeys;
  // The loop also stops when the input is used up, rather than filling in entries made of zeros.
  const int entries = in.Byte() % (kMaxEntries + 1);
  for (int i = 0; i < entries && in.at < in.size; ++i) {
    LuaKey key;
    if (!PushKey(L, in, key)) continue;
    if (key.kind == LuaKey::Kind::String) {
      const std::string cut = key.text.substr(0, key.text.find('\0'));
      auto it = cutKeys.find(cut);
      // For example "a\0b" after "a\0c" is dropped, since both cut to "a"; the very same key again
      // is allowed and replaces its value.
      if (it != cutKeys.end() && it->second != key.text) {
        lua_pop(L, 1);
        continue;
      }
      cutKeys[cut] = key.text;
    }
    LuaModel value;
    // Pushes exactly one value, which leaves table, key and value at -3, -2 and -1 for lua_rawset.
    Generate(L, in, depth + 1, value);
    lua_rawset(L, -3);  // a nil value removes the key
    // Erasing also removes an earlier value under this key, as Lua does.
    if (value.kind == K::Nil) {
      out.entries.erase(key);
    } else {
      out.entries[key] = value;
    }
  }
}

std::string Show(const ModelValue& v) {
  std::ostringstream s;
  switch (v.kind) {
    case ModelValue::Kind::Null:
      return "null";
    case ModelValue::Kind::Boolean:
      return v.boolean ? "true" : "false";
    case ModelValue::Kind::Integer:
      return std::to_string(v.integer);
    case ModelValue::Kind::Number:
      s.precision(17);
      // The f tells the number 2 from the integer 2, and 17 digits are enough to tell any two
      // finite doubles apart.
      s << v.number << "f";
      return s.str();
    case ModelValue::Kind::String:
      return "'" + v.text + "'";
    case ModelValue::Kind::Array:
      break;
  }
  s << "{";
  for (size_t i = 0; i < v.elements.size(); ++i) s << "[" << i << "]=" << Show(v.elements[i]) << " ";
  for (const auto& m : v.members) s << "'" << m.first << "'=" << Show(m.second) << " ";
  s << "}";
  return s.str();
}

bool SameNumber(double a, double b) {
  // NaN compares unequal to itself, so two NaNs are matched here; == treats 0.0 and -0.0 as equal,
  // so the sign is compared too.
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

bool Same(const Value& v, const ModelValue& m) {
  using K = ModelValue::Kind;
  switch (m.kind) {
    case K::Null:
      return v.Type() == ValueType::Null;
    case K::Boolean:
      return v.Type() == ValueType::Boolean && v.AsBool() == m.boolean;
    case K::Integer:
      // The type must match as well: the integer 2 is not the number 2.0.
      return v.Type() == ValueType::Integer && v.AsInt() == m.integer;
    case K::Number:
      return v.Type() == ValueType::Number && SameNumber(v.AsDouble(), m.number);
    case K::String:
      return v.Type() == ValueType::String && v.AsString() == m.text;
    case K::Array:
      break;
  }
  // Comparing the counts first keeps the loops below within both containers.
  if (v.Type() != ValueType::Array || v.Size() != m.elements.size() || v.MemberCount() != m.members.size()) {
    return false;
  }
  for (size_t i = 0; i < m.elements.size(); ++i) {
    if (!Same(v.ElementsBegin()[i], m.elements[i])) return false;
  }
  // Walks both member lists in step, so they must agree in order too.
  auto it = m.members.begin();
  for (auto member = v.MembersBegin(); member != v.MembersEnd(); ++member, ++it) {
    if (member->first != it->first || !Same(member->second, it->second)) return false;
  }
  return true;
}

// The Lua value at `index` against what PushValue makes of the model's Value.
bool SameLua(lua_State* L, int index, const ModelValue& m) {
  using K = ModelValue::Kind;
  // The pushes below would shift a relative index such as -1.
  index = lua_absindex(L, index);
  switch (m.kind) {
    case K::Null:
      return lua_isnil(L, index);
    case K::Boolean:
      return lua_type(L, index) == LUA_TBOOLEAN && (lua_toboolean(L, index) != 0) == m.boolean;
    case K::Integer:
      return lua_isinteger(L, index) && lua_tointeger(L, index) == m.integer;
    case K::Number:
      return lua_type(L, index) == LUA_TNUMBER && !lua_isinteger(L, index) &&
             SameNumber(lua_tonumber(L, index), m.number);
    case K::String: {
      size_t n = 0;
      const char* s = lua_type(L, index) == LUA_TSTRING ? lua_tolstring(L, index, &n) : nullptr;
      return s != nullptr && std::string(s, n) == m.text;
    }
    case K::Array:
      break;
  }
  if (lua_type(L, index) != LUA_TTABLE) return false;
  size_t expected = 0;
  lua_checkstack(L, 4);
  for (size_t i = 0; i < m.elements.size(); ++i) {
    // A Lua table cannot hold nil, so a null leaves no entry: elements 1, null, 3 and one non-null
    // member give three expected keys.
    if (m.elements[i].kind == K::Null) continue;
    ++expected;
    lua_rawgeti(L, index, static_cast<lua_Integer>(i + 1));
    const bool same = SameLua(L, -1, m.elements[i]);
    lua_pop(L, 1);
    if (!same) return false;
  }
  for (const auto& member : m.members) {
    if (member.second.kind == K::Null) continue;
    ++expected;
    lua_pushlstring(L, member.first.data(), member.first.size());
    lua_rawget(L, index);
    const bool same = SameLua(L, -1, member.second);
    lua_pop(L, 1);
    if (!same) return false;
  }
  size_t count = 0;
  lua_pushnil(L);
  // Counts what is really there, since the lookups above would miss an extra key. Only the value
  // is popped; lua_next needs the key.
  while (lua_next(L, index) != 0) {
    ++count;
    lua_pop(L, 1);
  }
  return count == expected;
}

// Always returns false, so a check can record its reason and return in one statement.
bool Fail(std::string* detail, const std::string& what) {
  if (detail != nullptr) *detail = what;
  return false;
}

bool Check(lua_State* L, ByteSource& in, std::string* detail) {
  LuaModel lua;
  Generate(L, in, 0, lua);
  const int index = lua_gettop(L);
  const ToValueModel expected = ModelToValue(lua);

  Value value;
  LuaConversionError error;
  const bool converted = LuaValueConverter(L).TryToValue(index, value, error);
  if (lua_gettop(L) != index) return Fail(detail, "ToValue left the stack changed");
  std::string text;
  LuaConversionError directError;
  const bool written = LuaJson::TryWrite(L, index, text, directError);
  if (!expected.errors.empty()) {
    if (converted) return Fail(detail, "ToValue converted a value the mapping refuses: " + Show(expected.value));
    // A value can break the mapping in several places, and the one met first may depend on Lua's
    // traversal order, so any of the predicted kinds will do.
    if (expected.errors.count(error.kind) == 0) {
      return Fail(detail, "ToValue failed with error kind " + std::to_string(static_cast<int>(error.kind)));
    }
    if (written || expected.errors.count(directError.kind) == 0) {
      return Fail(detail, "the direct writer disagrees about the error");
    }
    // An expected refusal is a pass; there is no Value to write or read back.
    return true;
  }
  if (!converted) {
    return Fail(detail, "ToValue failed (kind " + std::to_string(static_cast<int>(error.kind)) +
                            ") for " + Show(expected.value));
  }
  if (!Same(value, expected.value)) return Fail(detail, "ToValue gave another Value than " + Show(expected.value));

  const std::string json = value.Serialize(CodecFormat::Json);
  if (!written || text != json) return Fail(detail, "the direct writer gave '" + text + "', Serialize '" + json + "'");
  Value parsed;
  parsed.Parse(json, CodecFormat::Json);
  // The expected value goes through ModelJsonRoundTrip first, because what JSON gives back need
  // not equal what was written.
  const ModelValue back = ModelJsonRoundTrip(expected.value);
  if (!Same(parsed, back)) return Fail(detail, "JSON '" + json + "' read back as another Value than " + Show(back));

  if (!LuaValueConverter(L).TryPushValue(parsed)) return Fail(detail, "PushValue failed for '" + json + "'");
  if (!SameLua(L, -1, back)) return Fail(detail, "PushValue of '" + json + "' differs from " + Show(back));
  lua_pop(L, 1);
  // The direct reader starts from the same text and is held to the same model value as Parse with
  // PushValue.
  if (!LuaJson::TryPush(L, json.c_str(), json.size())) return Fail(detail, "the direct reader failed for '" + json + "'");
  if (!SameLua(L, -1, back)) return Fail(detail, "the direct reader of '" + json + "' differs from " + Show(back));
  lua_pop(L, 1);
  return true;
}

}  // namespace

// A new state for each input keeps one run from affecting the next. False reports a mismatch, with
// its reason in detail when that is not null.
bool FuzzOne(const uint8_t* data, size_t size, std::string* detail) {
  lua_State* L = luaL_newstate();
  // With no state there is nothing to compare, so running out of memory is not a mismatch.
  if (L == nullptr) return true;
  ByteSource in{data, size};
  const bool holds = Check(L, in, detail);
  lua_close(L);
  return holds;
}
