#include "luabind/NearestField.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kLongestName = 64;
constexpr int kMaxEdits = 2;
constexpr int kNotNear = kMaxEdits + 1;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameButCase(const char* a, size_t aLength, const char* b, size_t bLength) {
  if (aLength != bLength) return false;
  for (size_t i = 0; i < aLength; ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// Edits from a to b (optimal string alignment: no byte is edited twice), or
// kNotNear when more than kMaxEdits. a is at most kLongestName bytes.
int Edits(const char* a, size_t aLength, const char* b, size_t bLength) {
  const size_t apart = aLength > bLength ? aLength - bLength : bLength - aLength;
  if (apart > static_cast<size_t>(kMaxEdits)) return kNotNear;
  // b is then at most kLongestName + kMaxEdits bytes.
  int rows[3][kLongestName + kMaxEdits + 1];
  int* before = rows[0];    // row i - 2
  int* previous = rows[1];  // row i - 1
  int* current = rows[2];
  for (size_t j = 0; j <= bLength; ++j) previous[j] = static_cast<int>(j);
  for (size_t i = 1; i <= aLength; ++i) {
    current[0] = static_cast<int>(i);
    int rowBest = current[0];
    for (size_t j = 1; j <= bLength; ++j) {
      const int change = a[i - 1] == b[j - 1] ? 0 : 1;
      int edits = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + change});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        edits = std::min(edits, before[j - 2] + 1);
      }
      current[j] = edits;
      rowBest = std::min(rowBest, edits);
    }
    if (rowBest > kMaxEdits) return kNotNear;
    std::swap(before, previous);  // the old i - 2 row is reused for the next row
    std::swap(previous, current);
  }
  return std::min(previous[bLength], kNotNear);
}

// 0 for the same name but for case, else the edits (kNotNear: not near).
int Nearness(const char* name, size_t nameLength, const char* key, size_t keyLength) {
  if (SameButCase(name, nameLength, key, keyLength)) return 0;
  return Edits(name, nameLength, key, keyLength);
}

bool SortsBefore(const char* a, size_t aLength, const char* b, size_t bLength) {
  const int order = std::memcmp(a, b, std::min(aLength, bLength));
  return order < 0 || (order == 0 && aLength < bLength);
}

bool IsEnvFlag(const char* key, size_t length) {
  static const char kFlag[] = "__kivuserenv";
  return length == sizeof kFlag - 1 && std::memcmp(key, kFlag, length) == 0;
}

}  // namespace

bool PushNearestOwnField(lua_State* L, int index, const char* name) {
  const size_t nameLength = std::strlen(name);
  if (nameLength > kLongestName || lua_type(L, index) != LUA_TUSERDATA) return false;
  index = lua_absindex(L, index);
  const int env = lua_gettop(L) + 1;
  if (lua_getuservalue(L, index) != LUA_TTABLE) {
    lua_settop(L, env - 1);
    return false;
  }
  lua_pushnil(L);  // the nearest key so far
  lua_pushnil(L);  // its value
  const int nearestKey = env + 1;
  bool flagged = false;
  int nearest = kNotNear;
  lua_pushnil(L);
  while (lua_next(L, env) != 0) {
    if (lua_type(L, -2) == LUA_TSTRING) {  // a string already: no conversion
      size_t length = 0;
      const char* key = lua_tolstring(L, -2, &length);
      if (IsEnvFlag(key, length)) {
        flagged = true;
      } else if (std::strlen(key) == length) {  // a zero byte: no name a script can set
        const int nearness = Nearness(name, nameLength, key, length);
        bool better = nearness < nearest;
        if (!better && nearness == nearest && nearness != kNotNear) {
          size_t bestLength = 0;
          const char* best = lua_tolstring(L, nearestKey, &bestLength);
          better = SortsBefore(key, length, best, bestLength);
        }
        if (better) {
          nearest = nearness;
          lua_copy(L, -2, nearestKey);
          lua_copy(L, -1, nearestKey + 1);
        }
      }
    }
    lua_pop(L, 1);  // the value; the key stays for lua_next
  }
  if (!flagged || nearest == kNotNear) {
    lua_settop(L, env - 1);
    return false;
  }
  lua_remove(L, env);
  return true;
}
