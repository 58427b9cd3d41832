/*
 * Compares, prints and generates Lua values on the stack for tests that run two paths over one
 * value. The comparison and the printer walk tables with lua_next and raw access, so no
 * metamethods run, and both leave the stack as they found it. The generator is mutually recursive:
 * a random value may be a table, whose entries are random values one level deeper. Its choices
 * come from the caller's engine, so in one build a seed replays the same values.
 */
#include "LuaStackCompare.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The subtype is checked first, so integer 3 and float 3.0 differ. Two NaNs match whatever their
// bits; other floats are compared by bytes, because == would call 0.0 and -0.0 equal.
bool SameNumber(lua_State* L, int a, int b) {
  if (lua_isinteger(L, a) != lua_isinteger(L, b)) return false;
  if (lua_isinteger(L, a)) return lua_tointeger(L, a) == lua_tointeger(L, b);
  const double x = lua_tonumber(L, a);
  const double y = lua_tonumber(L, b);
  if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
  return std::memcmp(&x, &y, sizeof x) == 0;
}

// `table` must be an absolute index, since the pushed nil would shift a relative one. Popping just
// the value leaves the key that the next lua_next needs.
int CountPairs(lua_State* L, int table) {
  int count = 0;
  lua_pushnil(L);
  while (lua_next(L, table) != 0) {
    ++count;
    lua_pop(L, 1);
  }
  return count;
}

}  // namespace

bool SameLuaValue(lua_State* L, int a, int b) {
  a = lua_absindex(L, a);
  b = lua_absindex(L, b);
  if (lua_type(L, a) != lua_type(L, b)) return false;
  switch (lua_type(L, a)) {
    case LUA_TNIL:
      return true;
    case LUA_TBOOLEAN:
      return lua_toboolean(L, a) == lua_toboolean(L, b);
    case LUA_TNUMBER:
      return SameNumber(L, a, b);
    case LUA_TSTRING: {
      size_t la = 0, lb = 0;
      const char* sa = lua_tolstring(L, a, &la);
      const char* sb = lua_tolstring(L, b, &lb);
      return la == lb && std::memcmp(sa, sb, la) == 0;
    }
    case LUA_TTABLE:
      break;
    default:
      return lua_rawequal(L, a, b) != 0;
  }
  // With equal counts it is enough to find each key of a in b, as b then has no room for an extra
  // one. {x=1} against {x=1, y=2} fails here, 1 against 2.
  if (CountPairs(L, a) != CountPairs(L, b)) return false;
  lua_checkstack(L, 4);
  lua_pushnil(L);
  while (lua_next(L, a) != 0) {
    // lua_rawget replaces the copied key with b's value, leaving a's key, a's value and b's value.
    // A key that b lacks gives nil, which differs in type from any stored value. Keys that are
    // tables are matched by identity.
    lua_pushvalue(L, -2);
    lua_rawget(L, b);
    const bool same = SameLuaValue(L, -2, -1);
    lua_pop(L, 2);
    if (!same) {
      lua_pop(L, 1);
      return false;
    }
  }
  return true;
}

namespace {

std::string ShowAt(lua_State* L, int index, int depth) {
  index = lua_absindex(L, index);
  char buffer[64];
  switch (lua_type(L, index)) {
    case LUA_TNIL:
      return "nil";
    case LUA_TBOOLEAN:
      return lua_toboolean(L, index) ? "true" : "false";
    case LUA_TNUMBER:
      if (lua_isinteger(L, index)) {
        std::snprintf(buffer, sizeof buffer, "i:%lld", static_cast<long long>(lua_tointeger(L, index)));
      } else {
        std::snprintf(buffer, sizeof buffer, "f:%.17g", lua_tonumber(L, index));
      }
      return buffer;
    case LUA_TSTRING: {
      size_t length = 0;
      // lua_tolstring would change a number key in place and upset lua_next; the type switch lets
      // just strings reach it.
      const char* s = lua_tolstring(L, index, &length);
      return "\"" + std::string(s, length) + "\"";
    }
    case LUA_TTABLE:
      break;
    default:
      return luaL_typename(L, index);
  }
  // Tables at depths 0 to 8 are written out, so values that differ further down can give the same
  // text.
  if (depth > 8) return "{...}";  // a table that contains itself ends here
  std::vector<std::string> entries;
  lua_checkstack(L, 4);
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    entries.push_back("[" + ShowAt(L, -2, depth + 1) + "]=" + ShowAt(L, -1, depth + 1));
    lua_pop(L, 1);
  }
  // lua_next promises no order, so the finished entries are sorted as text: [i:10] comes before
  // [i:2].
  std::sort(entries.begin(), entries.end());
  std::string text = "{";
  for (size_t i = 0; i < entries.size(); ++i) text += (i > 0 ? "," : "") + entries[i];
  return text + "}";
}

}  // namespace

std::string ShowLuaValue(lua_State* L, int index) { return ShowAt(L, index, 0); }

namespace {

int NoOp(lua_State*) { return 0; }

template <class T>
const T& Pick(std::mt19937& rng, const std::vector<T>& choices) {
  return choices[rng() % choices.size()];
}

void PushRandomInteger(lua_State* L, std::mt19937& rng) {
  static const std::vector<lua_Integer> edges = {
      0, 1, -1, 7, 42, 1000, INT32_MAX, INT32_MIN, int64_t{INT32_MAX} + 1, int64_t{INT32_MIN} - 1,
      int64_t{1} << 40, 1735000000000, (int64_t{1} << 53) - 1, (int64_t{1} << 53) + 1, INT64_MAX, INT64_MIN};
  if (rng() % 2 == 0) {
    lua_pushinteger(L, Pick(rng, edges));
  } else {
    const uint64_t bits = (uint64_t{rng()} << 32) | rng();
    // The signed shift by 0 to 63 bits spreads the magnitudes; without it nearly all draws would
    // need more than 53 bits. A shift of 63 leaves 0 or -1.
    lua_pushinteger(L, static_cast<lua_Integer>(bits) >> (rng() % 64));
  }
}

void PushRandomFloat(lua_State* L, std::mt19937& rng) {
  static const std::vector<double> edges = {0.0, -0.0, 0.5, 0.1, -2.5, 3.0, 5.0, 2.0000004, -2.0000004,
                                            2.9999999, -0.0000001, 1e-06, 3e9, 2147483647.5, -2147483648.4,
                                            2147483648.0, 1e21, 1e300, -1e-300, 5e-324, 1.7976931348623157e308,
                                            HUGE_VAL, -HUGE_VAL, NAN, 123456.789, 1.0 / 3};
  double d = 0;
  switch (rng() % 4) {
    case 0:
      d = Pick(rng, edges);
      break;
    case 1: {  // any bit pattern
      const uint64_t bits = (uint64_t{rng()} << 32) | rng();
      std::memcpy(&d, &bits, sizeof d);
      break;
    }
    case 2: {  // an integer, or one nudged by less or more than 1e-06
      static const std::vector<double> nudges = {0.0, 1e-7, -5e-7, 9e-7, 1.1e-6, -2e-6, 0.25};
      // A small nudge can round away: near 2000000000 doubles lie about 2.4e-7 apart, so adding
      // 1e-7 gives the integer itself.
      d = static_cast<double>(static_cast<int32_t>(rng())) + Pick(rng, nudges);
      break;
    }
    default:
      d = std::ldexp(static_cast<double>(rng()) / 4294967296.0 - 0.5, static_cast<int>(rng() % 140) - 70);
      break;
  }
  lua_pushnumber(L, d);
}

void PushRandomString(lua_State* L, std::mt19937& rng) {
  // The NUL piece is built by count because the literal "\0" would convert to an empty string.
  // Pieces join freely, so a backslash before u0041 looks like a finished escape.
  static const std::vector<std::string> pieces = {
      "a", "z", "text", " ", "\"", "\\", "/", std::string(1, '\0'), "\x01", "\x1f", "\x7f", "\x80", "\xc3\xa9",
      "\xe2\x82\xac", "\n", "\t", "\b", "\f", "\r", "u0041", "\\u", "0", "-1.5", "{", "]"};
  std::string s;
  const int n = static_cast<int>(rng() % 6);
  for (int i = 0; i < n; ++i) s += Pick(rng, pieces);
  lua_pushlstring(L, s.data(), s.size());
}

void PushRandomKey(lua_State* L, std::mt19937& rng) {
  static const std::vector<std::string> names = {"a", "b", "ab", "", "0", "1", "2", "10", "01", "-1", "x y",
                                                 "\xc3\xa9", "Z", "\"q\"", "/", "k\\", "\t"};
  if (rng() % 8 == 0) {
    PushRandomString(L, rng);  // NUL bytes and escapes included
  } else {
    const std::string& name = Pick(rng, names);
    lua_pushlstring(L, name.data(), name.size());
  }
}

// Leaves one new table on the stack. Keys are never nil or NaN, which lua_rawset would reject with
// an error; a nil value stores nothing and removes an earlier entry under the same key.
void PushRandomTable(lua_State* L, std::mt19937& rng, int depth, bool refused) {
  lua_createtable(L, 0, 0);
  const int table = lua_gettop(L);
  const int shape = static_cast<int>(rng() % 5);  // 0 empty, 1 array, 2 object, 3 mixed, 4 odd keys
  const int entries = shape == 0 ? 0 : 1 + static_cast<int>(rng() % 6);
  for (int e = 0; e < entries; ++e) {
    const bool element = shape == 1 || (shape == 3 && rng() % 2 == 0);
    if (shape == 4) {
      static const std::vector<double> odd = {0, -3, 1.5, 2.0, -0.5, 1e300, 3, 1024, 1025, 5000};
      const double k = Pick(rng, odd);
      // The bound keeps 1e300 away from the cast, where it would not fit 64 bits; it is pushed as
      // a float key, like 1.5.
      if (k == std::floor(k) && std::fabs(k) < 1e15) {
        lua_pushinteger(L, static_cast<lua_Integer>(k));
      } else {
        lua_pushnumber(L, k);
      }
    } else if (element) {
      // Mostly dense, sometimes a hole.
      lua_pushinteger(L, rng() % 4 == 0 ? e + 2 : e + 1);
    } else {
      PushRandomKey(L, rng);
    }
    PushRandomValue(L, rng, depth + 1, refused);
    lua_rawset(L, table);
  }
  // Each case pushes a key and then its value for the one lua_rawset after the switch. With
  // `refused` tested first, a plain run draws no number here.
  if (refused && rng() % 16 == 0) {
    switch (rng() % 4) {
      case 0:
        lua_pushboolean(L, 1);  // a boolean key
        lua_pushinteger(L, 1);
        break;
      case 1:
        lua_pushliteral(L, "self");  // a cycle
        lua_pushvalue(L, table);
        break;
      case 2:
        lua_pushinteger(L, int64_t{1} << 31);
        lua_pushinteger(L, 1);
        break;
      default:
        lua_pushliteral(L, "f");
        lua_pushcfunction(L, NoOp);
        break;
    }
    lua_rawset(L, table);
  }
}

}  // namespace

void PushRandomValue(lua_State* L, std::mt19937& rng, int depth, bool refused) {
  lua_checkstack(L, 8);
  // Up to depth 4, cases 6 to 8 make a table one time in three. From depth 5 the draw ends at case
  // 5, which leaves no tables and so ends the recursion.
  const int kinds = depth >= 5 ? 6 : 9;
  switch (rng() % kinds) {
    case 0:
      if (depth > 0 && rng() % 2 == 0) {
        lua_pushnil(L);
      } else {
        lua_pushboolean(L, static_cast<int>(rng() % 2));
      }
      return;
    case 1:
    case 2:
      PushRandomInteger(L, rng);
      return;
    case 3:
      PushRandomFloat(L, rng);
      return;
    case 4:
    case 5:
      PushRandomString(L, rng);
      return;
    default:
      PushRandomTable(L, rng, depth, refused);
      return;
  }
}
