// JSON text -> Lua value in one pass, the same value that LuaValueConverter
// pushes for what JsonCodec reads from the text. Covers standard JSON whose \u
// escapes stand for one ASCII byte other than NUL: json-c's extensions
// (comments, single quotes, NaN and Infinity, case-insensitive literals,
// trailing commas), other \u escapes, control bytes in strings, integers of
// more than 18 digits, deep nesting, and text after the value all go the path
// through json-c. A double whose digits make an integer below 2^53 and whose
// power of ten is at most 22 is computed in one rounded operation, which rounds
// as strtod does; any other is read by json-c's number reader.

#include <algorithm>
#include <cfloat>
#include <clocale>
#include <cstdint>
#include <cstring>

#include <json-c/json_util.h>

#include "codec/JsonPlainRun.h"
#include "codec/LuaJsonDirect.h"

namespace {

using LuaJson::DirectPush;

// Deeper texts go the path through json-c (which bounds and reads them).
constexpr int kDirectMaxDepth = 128;
// Entries of a container gathered on the stack before its table is made with
// their count as the size hint; a larger container grows from there.
constexpr int kGathered = 256;
// The stack slot of the scratch area in which strings with escapes are
// decoded before they become Lua strings.
constexpr int kScratchSlot = 1;
// The scratch area's first size; a longer string then gets the most room its
// text can need, so that no more than this many of its bytes move twice.
constexpr size_t kFirstScratch = 4096;
// Doubles are computed exactly when one multiplication or division of two
// exact doubles is rounded once, to double precision.
constexpr bool kDoubleArithmeticIsExact = FLT_EVAL_METHOD == 0;
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// A byte that stands for itself inside a string.
bool IsPlainInString(char c) { return static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\'; }
// The value of a hexadecimal digit; far below zero for any other byte.
int HexDigit(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -256;
}

struct Reader {
  lua_State* L;
  const char* p;
  const char* end;
  bool covered = true;
  char* scratch = nullptr;  // the userdata in kScratchSlot
  size_t scratchSize = 0;

  char Peek() const { return p < end ? *p : '\0'; }
  void SkipSpace() {
    while (p < end && IsSpace(*p)) ++p;
  }
  bool NotCovered() {
    covered = false;
    return false;
  }
  // A value that ends where a container's separator, its end or the text's
  // end may follow.
  bool AtDelimiter() const {
    const char c = Peek();
    return c == '\0' || IsSpace(c) || c == ',' || c == ']' || c == '}';
  }

  bool Value(int depth);
  bool String();
  bool EscapedString(const char* start);
  char* Scratch(size_t size, size_t kept);
  bool Number();
  bool Literal(const char* word, size_t length);
  bool Array(int depth);
  bool Object(int depth);
};

bool Reader::Literal(const char* word, size_t length) {
  if (static_cast<size_t>(end - p) < length || std::memcmp(p, word, length) != 0) return NotCovered();
  p += length;
  return AtDelimiter() || NotCovered();
}

bool Reader::String() {
  ++p;  // the opening quote
  const char* start = p;
  p = JsonPlainRun::SkipPlain(p, end, false);
  while (p < end && IsPlainInString(*p)) ++p;  // within the word SkipPlain stopped at
  if (p == end) return NotCovered();
  if (*p == '"') {
    lua_pushlstring(L, start, static_cast<size_t>(p - start));
    ++p;
    return true;
  }
  if (*p != '\\') return NotCovered();  // a control byte
  return EscapedString(start);
}

// A scratch area of at least `size` bytes that holds the first `kept` bytes of
// the current one.
char* Reader::Scratch(size_t size, size_t kept) {
  if (size <= scratchSize) return scratch;
  char* bigger = static_cast<char*>(lua_newuserdata(L, size));
  if (kept > 0) std::memcpy(bigger, scratch, kept);
  lua_replace(L, kScratchSlot);
  scratch = bigger;
  scratchSize = size;
  return scratch;
}

// The rest of a string from its first backslash at p, decoded in the scratch
// area; `start` is its first byte.
bool Reader::EscapedString(const char* start) {
  // The decoded string is never longer than its text, which ends by `end`.
  const size_t most = static_cast<size_t>(end - start);
  size_t used = static_cast<size_t>(p - start);
  // A short plain start: the first scratch size, grown to `most` (moving no
  // more than that size) if the string is longer; a long one: `most` at once.
  char* out = Scratch(used < kFirstScratch / 2 ? std::min(most, kFirstScratch) : most, 0);
  std::memcpy(out, start, used);
  while (p < end) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') {
      ++p;
      lua_pushlstring(L, out, used);
      return true;
    }
    if (c < 0x20) return NotCovered();
    if (c != '\\') {
      const char* run = p;
      p = JsonPlainRun::SkipPlain(p, end, false);
      while (p < end && IsPlainInString(*p)) ++p;
      const size_t count = static_cast<size_t>(p - run);
      if (scratchSize - used < count) out = Scratch(most, used);
      std::memcpy(out + used, run, count);
      used += count;
      continue;
    }
    if (end - p < 2) return NotCovered();
    char decoded;
    size_t escapeLength = 2;
    switch (p[1]) {
      case '"': decoded = '"'; break;
      case '\\': decoded = '\\'; break;
      case '/': decoded = '/'; break;
      case 'b': decoded = '\b'; break;
      case 'f': decoded = '\f'; break;
      case 'n': decoded = '\n'; break;
      case 'r': decoded = '\r'; break;
      case 't': decoded = '\t'; break;
      case 'u': {
        // \u0001 to \u007f, as json-c writes control bytes: one byte. Other
        // code points, NUL and surrogates are read json-c's way.
        const int code = end - p >= 6 && p[2] == '0' && p[3] == '0' ? 16 * HexDigit(p[4]) + HexDigit(p[5]) : -1;
        if (code <= 0 || code > 0x7F) return NotCovered();
        decoded = static_cast<char>(code);
        escapeLength = 6;
        break;
      }
      default: return NotCovered();  // anything json-c reads its own way
    }
    if (scratchSize == used) out = Scratch(most, used);
    out[used++] = decoded;
    p += escapeLength;
  }
  return NotCovered();
}

bool Reader::Number() {
  const char* start = p;
  const bool negative = *p == '-';
  if (negative) ++p;
  if (!IsDigit(Peek())) return NotCovered();
  // The digits as an integer (while it stays below 10^18) and the power of
  // ten that scales them.
  uint64_t mantissa = 0;
  int digits = 0;  // significant digits taken into the mantissa
  bool inexact = false;  // a digit did not fit
  int scale = 0;
  auto take = [&](char d) {
    if (mantissa == 0 && d == '0') return true;  // a leading zero adds nothing
    if (digits == 18) return false;
    mantissa = mantissa * 10 + static_cast<uint64_t>(d - '0');
    ++digits;
    return true;
  };
  if (*p == '0') {
    ++p;
    if (IsDigit(Peek())) return NotCovered();  // a leading zero
  } else {
    while (IsDigit(Peek())) {
      if (!take(*p)) inexact = true;
      ++p;
    }
  }
  const char* integerEnd = p;
  bool isDouble = false;
  if (Peek() == '.') {
    isDouble = true;
    ++p;
    if (!IsDigit(Peek())) return NotCovered();
    while (IsDigit(Peek())) {
      if (take(*p)) {
        --scale;
      } else {
        inexact = true;
      }
      ++p;
    }
  }
  if (Peek() == 'e' || Peek() == 'E') {
    isDouble = true;
    ++p;
    bool negativeExponent = false;
    if (Peek() == '+' || Peek() == '-') negativeExponent = *p++ == '-';
    if (!IsDigit(Peek())) return NotCovered();
    int exponent = 0;
    while (IsDigit(Peek())) {
      if (exponent < 10000) exponent = exponent * 10 + (*p - '0');
      ++p;
    }
    scale += negativeExponent ? -exponent : exponent;
  }
  if (!AtDelimiter()) return NotCovered();
  if (!isDouble) {
    const size_t integerDigits = static_cast<size_t>(integerEnd - start) - (negative ? 1 : 0);
    if (integerDigits > 18) return NotCovered();  // json-c's 64-bit reading decides beyond
    const int64_t magnitude = static_cast<int64_t>(mantissa);
    const int64_t i = negative ? -magnitude : magnitude;
    if (i >= INT32_MIN && i <= INT32_MAX) {
      lua_pushinteger(L, static_cast<lua_Integer>(i));
    } else {
      lua_pushnumber(L, static_cast<lua_Number>(i));  // beyond 32 bits: a Number of its value
    }
    return true;
  }
  // Both the mantissa (below 2^53) and the power of ten are exact doubles: one
  // correctly rounded operation gives the nearest double, as strtod does.
  if (kDoubleArithmeticIsExact && !inexact && mantissa < (uint64_t{1} << 53) && scale >= -22 && scale <= 22) {
    double d = static_cast<double>(mantissa);
    d = scale < 0 ? d / kPowersOfTen[-scale] : d * kPowersOfTen[scale];
    lua_pushnumber(L, static_cast<lua_Number>(negative ? -d : d));
    return true;
  }
  const size_t length = static_cast<size_t>(p - start);
  char token[64];
  if (length >= sizeof token) return NotCovered();
  std::memcpy(token, start, length);
  token[length] = '\0';
  double d = 0;
  if (json_parse_double(token, &d) != 0) return NotCovered();
  lua_pushnumber(L, static_cast<lua_Number>(d));
  return true;
}

bool Reader::Array(int depth) {
  ++p;  // [
  SkipSpace();
  if (Peek() == ']') {
    ++p;
    lua_pushnil(L);  // an empty array reads as nil
    return true;
  }
  const int base = lua_gettop(L);
  lua_Integer count = 0;
  bool gathering = true;
  for (;;) {
    if (gathering && count == kGathered) {
      // Make the table for what is gathered, then append one by one.
      lua_createtable(L, 2 * kGathered, 0);
      lua_insert(L, base + 1);
      for (lua_Integer i = count; i >= 1; --i) lua_rawseti(L, base + 1, i);
      gathering = false;
    }
    if (!lua_checkstack(L, 4) || !Value(depth + 1)) return covered ? NotCovered() : false;
    ++count;
    if (!gathering) lua_rawseti(L, base + 1, count);
    SkipSpace();
    const char c = Peek();
    ++p;
    if (c == ']') break;
    if (c != ',') return NotCovered();
    SkipSpace();
  }
  if (gathering) {
    lua_createtable(L, static_cast<int>(count), 0);
    lua_insert(L, base + 1);
    for (lua_Integer i = count; i >= 1; --i) lua_rawseti(L, base + 1, i);
  }
  return true;
}

bool Reader::Object(int depth) {
  ++p;  // {
  SkipSpace();
  if (Peek() == '}') {
    ++p;
    lua_pushnil(L);  // an empty object reads as nil
    return true;
  }
  const int base = lua_gettop(L);
  int count = 0;
  bool gathering = true;
  auto setGathered = [&] {
    // In text order, so that a repeated key keeps its last value as json-c does.
    for (int i = 0; i < count; ++i) {
      lua_pushvalue(L, base + 2 + 2 * i);
      lua_pushvalue(L, base + 3 + 2 * i);
      lua_rawset(L, base + 1);
    }
    lua_settop(L, base + 1);
  };
  for (;;) {
    if (gathering && count == kGathered) {
      lua_createtable(L, 0, 2 * kGathered);
      lua_insert(L, base + 1);
      setGathered();
      gathering = false;
    }
    if (Peek() != '"' || !lua_checkstack(L, 6)) return NotCovered();
    if (!String()) return false;
    SkipSpace();
    if (Peek() != ':') return NotCovered();
    ++p;
    SkipSpace();
    if (!Value(depth + 1)) return false;
    if (gathering) {
      ++count;
    } else {
      lua_rawset(L, base + 1);
    }
    SkipSpace();
    const char c = Peek();
    ++p;
    if (c == '}') break;
    if (c != ',') return NotCovered();
    SkipSpace();
  }
  if (gathering) {
    lua_createtable(L, 0, count);
    lua_insert(L, base + 1);
    setGathered();
  }
  return true;
}

bool Reader::Value(int depth) {
  switch (Peek()) {
    case '{':
      return depth < kDirectMaxDepth ? Object(depth) : NotCovered();
    case '[':
      return depth < kDirectMaxDepth ? Array(depth) : NotCovered();
    case '"':
      return String();
    case 't':
      if (!Literal("true", 4)) return false;
      lua_pushboolean(L, 1);
      return true;
    case 'f':
      if (!Literal("false", 5)) return false;
      lua_pushboolean(L, 0);
      return true;
    case 'n':
      if (!Literal("null", 4)) return false;
      lua_pushnil(L);
      return true;
    default:
      if (Peek() == '-' || IsDigit(Peek())) return Number();
      return NotCovered();
  }
}

struct PushJob {
  const char* text;
  size_t length;
  bool covered;
};

int PushInProtectedMode(lua_State* L) {
  auto* job = static_cast<PushJob*>(lua_touserdata(L, 1));
  lua_settop(L, 0);
  lua_pushnil(L);  // kScratchSlot, until a string needs the scratch area
  Reader reader{L, job->text, job->text + job->length};
  reader.SkipSpace();
  job->covered = reader.p < reader.end && reader.Value(0);
  if (job->covered) {
    reader.SkipSpace();
    // The text ends at its first NUL byte; any other text after the value:
    // json-c decides.
    job->covered = reader.p == reader.end || *reader.p == '\0';
  }
  if (!job->covered) {
    lua_settop(L, 0);
    lua_pushnil(L);
  }
  return 1;
}

}  // namespace

DirectPush LuaJson::PushDirect(lua_State* L, const char* text, size_t length) noexcept {
  // json-c reads numbers in the C locale; the direct path reads them in the
  // current one, which must agree.
  const char* point = std::localeconv()->decimal_point;
  if (point[0] != '.' || point[1] != '\0') return DirectPush::NotCovered;
  if (!lua_checkstack(L, 2)) return DirectPush::NotCovered;
  PushJob job{text, length, false};
  lua_pushcfunction(L, PushInProtectedMode);
  lua_pushlightuserdata(L, &job);
  if (lua_pcall(L, 1, 1, 0) != LUA_OK) return DirectPush::Failed;
  if (job.covered) return DirectPush::Pushed;
  lua_settop(L, -2);
  return DirectPush::NotCovered;
}
