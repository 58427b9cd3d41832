// Lua value -> JSON text in one walk, byte for byte what JsonCodec writes for
// the Value that LuaValueConverter makes of it: json-c's spaced layout, its
// string escapes and its "%.17g" doubles (written with std::to_chars, which
// gives printf's digits). Covers tables whose keys are strings without NUL
// bytes and integers the conversion accepts; anything else is left to the path
// through Value, which also raises the conversion's errors.

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "codec/JsonPlainRun.h"
#include "codec/LuaJsonDirect.h"
#include "value/LuaValueConverter.h"
#include "value/ValueLimits.h"

namespace {

// Deeper tables go the path through Value (which bounds and reports depth).
constexpr int kDirectMaxDepth = 128;

// What json-c writes for each byte inside a string: 0 as it is, 1 a two-byte
// escape (kShortEscape), 2 a \u00XX escape.
struct EscapeTable {
  unsigned char kind[256];
  char shortEscape[256];
  constexpr EscapeTable() : kind(), shortEscape() {
    for (int c = 0; c < 0x20; ++c) kind[c] = 2;
    const char pairs[][2] = {{'\b', 'b'}, {'\n', 'n'}, {'\r', 'r'}, {'\t', 't'},
                             {'\f', 'f'}, {'"', '"'}, {'\\', '\\'}, {'/', '/'}};
    for (const auto& p : pairs) {
      kind[static_cast<unsigned char>(p[0])] = 1;
      shortEscape[static_cast<unsigned char>(p[0])] = p[1];
    }
  }
};
constexpr EscapeTable kEscapes;

// The text being written: small pieces gather in a staging area on the native
// stack and reach the output string a block at a time; a long run of string
// bytes goes straight into the output, so that it is copied once.
class Output {
 public:
  explicit Output(std::string& text) : text_(text) {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void Put(const char* bytes, size_t count) {
    if (count <= kStaged - staged_) {
      std::memcpy(stage_ + staged_, bytes, count);
      staged_ += count;
      return;
    }
    Flush();
    if (count >= kStaged / 2) {
      text_.append(bytes, count);
    } else {
      std::memcpy(stage_, bytes, count);
      staged_ = count;
    }
  }
  template <size_t N>
  void Literal(const char (&literal)[N]) {
    Put(literal, N - 1);
  }
  void Byte(char c) {
    if (staged_ == kStaged) Flush();
    stage_[staged_++] = c;
  }
  // Room for `count` (at most kStaged) bytes in the staging area; Commit says
  // how many were written there.
  char* Room(size_t count) {
    if (kStaged - staged_ < count) Flush();
    return stage_ + staged_;
  }
  void Commit(size_t count) { staged_ += count; }
  // Makes room in the output string for about `count` more bytes at once.
  void Expect(size_t count) {
    Flush();
    text_.reserve(text_.size() + count);
  }
  void Flush() {
    text_.append(stage_, staged_);
    staged_ = 0;
  }

  static constexpr size_t kRoom = 64;  // enough for any number
  static constexpr size_t kStaged = 1024;

 private:
  std::string& text_;
  char stage_[kStaged];
  size_t staged_ = 0;
};

// Strings up to this long are escaped byte by byte; longer ones skip their
// plain runs a word at a time.
constexpr size_t kShortString = 24;
static_assert(2 + 6 * kShortString <= Output::kStaged, "a short string fits the staging area");
// Strings at least this long get room in the output before they are written.
constexpr size_t kLongString = 512;

// Writes `s` as a JSON string, up to its first NUL byte (the conversion cuts
// a string there). With nulRefused a NUL byte instead stops the writing with
// a false result.
bool AppendEscaped(Output& out, const char* s, size_t length, bool nulRefused) {
  static const char kHex[] = "0123456789abcdef";
  if (length <= kShortString) {
    // Byte by byte into the staging area, which has room for the longest
    // escaping of every byte.
    char* const first = out.Room(2 + 6 * length);
    char* to = first;
    *to++ = '"';
    for (size_t i = 0; i < length; ++i) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      const unsigned char kind = kEscapes.kind[c];
      if (kind == 0) {
        *to++ = static_cast<char>(c);
      } else if (kind == 1) {
        to[0] = '\\';
        to[1] = kEscapes.shortEscape[c];
        to += 2;
      } else if (c == 0) {
        if (nulRefused) return false;
        break;
      } else {
        const char digits[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        std::memcpy(to, digits, 6);
        to += 6;
      }
    }
    *to++ = '"';
    out.Commit(static_cast<size_t>(to - first));
    return true;
  }
  if (length >= kLongString) out.Expect(length + length / 8 + 16);
  out.Byte('"');
  const char* const end = s + length;
  const char* run = s;
  const char* p = s;
  while (p < end) {
    p = JsonPlainRun::SkipPlain(p, end, true);
    // Within the word SkipPlain stopped at, or its last few bytes.
    while (p < end && kEscapes.kind[static_cast<unsigned char>(*p)] == 0) ++p;
    if (p == end) break;
    const unsigned char c = static_cast<unsigned char>(*p);
    const unsigned char kind = kEscapes.kind[c];
    ++p;
    out.Put(run, static_cast<size_t>(p - 1 - run));
    run = p;
    if (kind == 1) {
      char* escape = out.Room(2);
      escape[0] = '\\';
      escape[1] = kEscapes.shortEscape[c];
      out.Commit(2);
    } else if (c == 0) {
      if (nulRefused) return false;
      run = end;
      break;
    } else {
      char* escape = out.Room(6);
      const char digits[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      std::memcpy(escape, digits, 6);
      out.Commit(6);
    }
  }
  out.Put(run, static_cast<size_t>(end - run));
  out.Byte('"');
  return true;
}

void AppendInt(Output& out, int64_t i) {
  char* digits = out.Room(Output::kRoom);
  const auto result = std::to_chars(digits, digits + Output::kRoom, i);
  out.Commit(static_cast<size_t>(result.ptr - digits));
}

// A double in [1e-4, 1e17) whose exact decimal value has at most 17
// significant digits (a few binary fraction digits: 0.5, 126.25), which
// "%.17g" writes in full and without an exponent; false for any other.
bool AppendShortDecimal(Output& out, double d) {
  const double magnitude = std::fabs(d);
  if (!(magnitude >= 1e-4 && magnitude < 1e17)) return false;
  // magnitude = m / 2^bits = m * 5^bits / 10^bits, with the fewest bits; more
  // than 24 bits make m * 5^bits reach 10^17.
  int bits = 0;
  double scaled = magnitude;
  while (scaled != std::floor(scaled)) {
    if (++bits > 24) return false;
    scaled *= 2;  // exact
  }
  if (scaled >= 1e17) return false;
  uint64_t decimal = static_cast<uint64_t>(scaled);
  constexpr uint64_t kSeventeenDigits = 100000000000000000ull;
  for (int i = 0; i < bits; ++i) {
    if (decimal >= kSeventeenDigits / 5) return false;
    decimal *= 5;
  }
  char digits[24];
  const size_t count = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, decimal).ptr - digits);
  const size_t fraction = static_cast<size_t>(bits);
  char* const first = out.Room(Output::kRoom);
  char* to = first;
  if (d < 0) *to++ = '-';
  if (fraction == 0) {
    std::memcpy(to, digits, count);
    to += count;
    *to++ = '.';
    *to++ = '0';
  } else if (count <= fraction) {
    *to++ = '0';
    *to++ = '.';
    to = std::fill_n(to, fraction - count, '0');
    std::memcpy(to, digits, count);
    to += count;
  } else {
    std::memcpy(to, digits, count - fraction);
    to += count - fraction;
    *to++ = '.';
    std::memcpy(to, digits + count - fraction, fraction);
    to += fraction;
  }
  out.Commit(static_cast<size_t>(to - first));
  return true;
}

// A double as json-c writes it: "%.17g", with ".0" added when that has
// neither a decimal point nor an exponent.
void AppendDouble(Output& out, double d) {
  if (AppendShortDecimal(out, d)) return;
  char* digits = out.Room(Output::kRoom);
  const auto result = std::to_chars(digits, digits + Output::kRoom - 2, d, std::chars_format::general, 17);
  size_t length = static_cast<size_t>(result.ptr - digits);
  if (std::none_of(digits, result.ptr, [](char c) { return c == '.' || c == 'e'; })) {
    digits[length++] = '.';
    digits[length++] = '0';
  }
  out.Commit(length);
}

// Truncation toward zero as Value::AsInt gives it for a Number.
int32_t Truncate(double d) {
  if (d > -2147483649.0 && d < 2147483648.0) return static_cast<int32_t>(d);
  return INT32_MIN;
}

// A Number as JsonCodec writes it; false when it maps to JSON null.
bool AppendNumber(Output& out, double d) {
  if (!std::isfinite(d)) return false;
  const int32_t t = Truncate(d);
  if (std::fabs(d - static_cast<double>(t)) < 1e-06) {
    AppendInt(out, t);
  } else {
    AppendDouble(out, d);
  }
  return true;
}

// Trivial, so that the writer's in-place keys cost nothing to set up.
struct MemberKey {
  const char* bytes;
  size_t length;
  int position;  // the key's stack position; its value sits just above

  std::string_view name() const { return std::string_view(bytes, length); }
};

// The member keys of every table being written, innermost last: in place
// while few, on the heap beyond. (No thread_local: a thread-local destructor
// would pin the Windows DLL until the thread ends.)
class KeyList {
 public:
  KeyList() = default;
  KeyList(const KeyList&) = delete;
  KeyList& operator=(const KeyList&) = delete;

  size_t size() const { return size_; }
  MemberKey* begin() { return data_; }
  MemberKey* end() { return data_ + size_; }
  MemberKey& operator[](size_t i) { return data_[i]; }
  void resize(size_t n) { size_ = n; }  // shrinks only
  void push_back(const MemberKey& key) {
    if (size_ == capacity_) Grow();
    data_[size_++] = key;
  }

 private:
  void Grow() {
    if (data_ == inPlace_) heap_.assign(inPlace_, inPlace_ + size_);
    capacity_ *= 2;
    heap_.resize(capacity_);
    data_ = heap_.data();
  }

  MemberKey inPlace_[64];
  MemberKey* data_ = inPlace_;
  size_t size_ = 0;
  size_t capacity_ = 64;
  std::vector<MemberKey> heap_;
};

struct Writer {
  lua_State* L;
  Output& out;
  KeyList& keys;

  // Writes the value at absolute `index`; `null` tells whether it mapped to
  // JSON null, which is written as such inside containers. False: not covered.
  bool Value(int index, int depth, bool& null);
  bool Table(int index, int depth);
  bool Element(int index, int depth) {
    bool null = false;
    if (!Value(index, depth, null)) return false;
    if (null) out.Literal("null");
    return true;
  }
};

bool Writer::Value(int index, int depth, bool& null) {
  null = false;
  switch (lua_type(L, index)) {
    case LUA_TNONE:
    case LUA_TNIL:
      null = true;
      return true;
    case LUA_TBOOLEAN:
      if (lua_toboolean(L, index)) {
        out.Literal("true");
      } else {
        out.Literal("false");
      }
      return true;
    case LUA_TNUMBER:
      if (lua_isinteger(L, index)) {
        const lua_Integer i = lua_tointegerx(L, index, nullptr);
        if (i >= INT32_MIN && i <= INT32_MAX) {
          AppendInt(out, i);
        } else {
          AppendDouble(out, static_cast<double>(i));  // beyond 32 bits: never within 1e-06 of a truncation
        }
        return true;
      }
      null = !AppendNumber(out, lua_tonumberx(L, index, nullptr));
      return true;
    case LUA_TSTRING: {
      size_t length = 0;
      const char* s = lua_tolstring(L, index, &length);
      return AppendEscaped(out, s, length, false);
    }
    case LUA_TTABLE:
      return Table(index, depth + 1);
    default:
      return false;
  }
}

bool IsDecimalIndex(std::string_view name) {
  return !name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos;
}

bool Writer::Table(int index, int depth) {
  if (depth > kDirectMaxDepth) return false;  // a cycle ends here too
  if (!lua_checkstack(L, 4)) return false;
  const size_t firstKey = keys.size();
  const int base = lua_gettop(L);
  lua_Integer pairs = 0;
  lua_Integer elements = 0;  // the largest integer key that names an element
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    ++pairs;
    switch (lua_type(L, -2)) {
      case LUA_TSTRING: {
        size_t length = 0;
        const char* name = lua_tolstring(L, -2, &length);
        // Keep the member's key and value on the stack, written in key order
        // later; a copy of the key goes on with the traversal.
        if (!lua_checkstack(L, 3)) return false;
        keys.push_back(MemberKey{name, length, lua_gettop(L) - 1});
        lua_pushvalue(L, -2);
        break;
      }
      case LUA_TNUMBER: {
        const lua_Integer k = lua_tointegerx(L, -2, nullptr);  // a fraction reads as 0: skipped
        if (k > INT32_MAX) return false;
        if (k > elements) elements = k;
        lua_settop(L, -2);  // the value: fetched again in index order
        break;
      }
      default:
        return false;
    }
  }
  if (elements > kDenseIndexLimit && elements > 2 * pairs) return false;  // refused by the conversion

  const size_t memberCount = keys.size() - firstKey;
  if (memberCount == 0 && elements == 0) {
    out.Literal("{ }");
    return true;
  }
  if (memberCount == 0) {
    out.Literal("[ ");
    for (lua_Integer i = 1; i <= elements; ++i) {
      if (i > 1) out.Literal(", ");
      lua_rawgeti(L, index, i);
      if (!Element(lua_gettop(L), depth)) return false;
      lua_settop(L, -2);
    }
    out.Literal(" ]");
    return true;
  }

  MemberKey* first = keys.begin() + firstKey;
  std::sort(first, keys.end(), [](const MemberKey& a, const MemberKey& b) {
    // Most names differ in their first byte: compared inline before the rest.
    if (a.length != 0 && b.length != 0 && a.bytes[0] != b.bytes[0]) {
      return static_cast<unsigned char>(a.bytes[0]) < static_cast<unsigned char>(b.bytes[0]);
    }
    return a.name() < b.name();
  });
  // A member named like an element's position would take that element's value.
  if (elements > 0 && std::any_of(first, keys.end(), [](const MemberKey& k) { return IsDecimalIndex(k.name()); })) {
    return false;
  }
  out.Literal("{ ");
  for (size_t m = firstKey; m < keys.size(); ++m) {
    if (m > firstKey) out.Literal(", ");
    // A name with a NUL byte: the NUL cut may merge it with another.
    if (!AppendEscaped(out, keys[m].bytes, keys[m].length, true)) return false;
    out.Literal(": ");
    if (!Element(keys[m].position + 1, depth)) return false;
  }
  for (lua_Integer i = 1; i <= elements; ++i) {
    out.Literal(", \"");
    AppendInt(out, i - 1);
    out.Literal("\": ");
    lua_rawgeti(L, index, i);
    if (!Element(lua_gettop(L), depth)) return false;
    lua_settop(L, -2);
  }
  out.Literal(" }");
  keys.resize(firstKey);
  lua_settop(L, base);
  return true;
}

// json-c writes doubles with snprintf and turns a decimal comma into a point;
// another decimal separator would stay in its text.
bool DecimalSeparatorIsPlain() {
  const char* point = std::localeconv()->decimal_point;
  return (point[0] == '.' || point[0] == ',') && point[1] == '\0';
}

}  // namespace

bool LuaJson::WriteDirect(lua_State* L, int index, std::string& text) {
  text.clear();
  return AppendDirect(L, index, text);
}

bool LuaJson::AppendDirect(lua_State* L, int index, std::string& text) {
  const size_t kept = text.size();
  if (!DecimalSeparatorIsPlain()) return false;
  KeyList keys;
  Output output(text);
  Writer writer{L, output, keys};
  bool null = false;
  const bool written = writer.Value(lua_absindex(L, index), 0, null);
  output.Flush();
  if (written && null) text.resize(kept);  // JSON null is never written at the top level
  return written;
}
