// JSON text -> Lua value in one pass, the same value that LuaValueConverter
// pushes for what JsonCodec reads from the text. Covers standard JSON without
// \u escapes: json-c's extensions (comments, single quotes, NaN and Infinity,
// case-insensitive literals, trailing commas), control bytes in strings,
// integers of more than 18 digits, deep nesting, and text after the value all
// go the path through json-c. Doubles are read by json-c's own number reader.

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

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

struct Reader {
  lua_State* L;
  const char* p;
  const char* end;
  bool covered = true;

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
  while (p < end) {
    p = JsonPlainRun::SkipPlain(p, end, false);
    if (p == end) break;
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') {
      lua_pushlstring(L, start, static_cast<size_t>(p - start));
      ++p;
      return true;
    }
    if (c == '\\') break;
    if (c < 0x20) return NotCovered();
    ++p;
  }
  if (p >= end) return NotCovered();
  // Escapes: build the text in a Lua buffer (it lives on the Lua stack).
  luaL_Buffer buffer;
  luaL_buffinit(L, &buffer);
  luaL_addlstring(&buffer, start, static_cast<size_t>(p - start));
  while (p < end) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') {
      ++p;
      luaL_pushresult(&buffer);
      return true;
    }
    if (c < 0x20) return NotCovered();
    if (c != '\\') {
      const char* run = p;
      p = JsonPlainRun::SkipPlain(p, end, false);
      while (p < end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20) ++p;
      luaL_addlstring(&buffer, run, static_cast<size_t>(p - run));
      continue;
    }
    if (end - p < 2) return NotCovered();
    char decoded;
    switch (p[1]) {
      case '"': decoded = '"'; break;
      case '\\': decoded = '\\'; break;
      case '/': decoded = '/'; break;
      case 'b': decoded = '\b'; break;
      case 'f': decoded = '\f'; break;
      case 'n': decoded = '\n'; break;
      case 'r': decoded = '\r'; break;
      case 't': decoded = '\t'; break;
      default: return NotCovered();  // \u and anything json-c reads its own way
    }
    luaL_addchar(&buffer, decoded);
    p += 2;
  }
  return NotCovered();
}

bool Reader::Number() {
  const char* start = p;
  if (*p == '-') ++p;
  if (!IsDigit(Peek())) return NotCovered();
  if (*p == '0') {
    ++p;
    if (IsDigit(Peek())) return NotCovered();  // a leading zero
  } else {
    while (IsDigit(Peek())) ++p;
  }
  bool isDouble = false;
  if (Peek() == '.') {
    isDouble = true;
    ++p;
    if (!IsDigit(Peek())) return NotCovered();
    while (IsDigit(Peek())) ++p;
  }
  if (Peek() == 'e' || Peek() == 'E') {
    isDouble = true;
    ++p;
    if (Peek() == '+' || Peek() == '-') ++p;
    if (!IsDigit(Peek())) return NotCovered();
    while (IsDigit(Peek())) ++p;
  }
  if (!AtDelimiter()) return NotCovered();
  const size_t length = static_cast<size_t>(p - start);
  if (!isDouble) {
    const bool negative = *start == '-';
    const size_t digits = length - (negative ? 1 : 0);
    if (digits > 18) return NotCovered();  // json-c's 64-bit reading decides beyond
    int64_t magnitude = 0;
    for (const char* d = start + (negative ? 1 : 0); d < p; ++d) magnitude = magnitude * 10 + (*d - '0');
    const int64_t i = negative ? -magnitude : magnitude;
    if (i >= INT32_MIN && i <= INT32_MAX) {
      lua_pushinteger(L, static_cast<lua_Integer>(i));
    } else {
      lua_pushnumber(L, static_cast<lua_Number>(i));  // beyond 32 bits: a Number of its value
    }
    return true;
  }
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
      if (*p == '-' || IsDigit(*p)) return Number();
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
  Reader reader{L, job->text, job->text + job->length};
  reader.SkipSpace();
  job->covered = reader.p < reader.end && reader.Value(0);
  if (job->covered) {
    reader.SkipSpace();
    job->covered = reader.p == reader.end;  // text after the value: json-c decides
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
