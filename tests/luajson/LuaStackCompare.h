#pragma once
// Helpers of the differential tests and the codec fuzzer: deep comparison of
// two stack values, a canonical text of one for failure messages, and random
// values.

#include <lua.hpp>

#include <string>

// Same type, same number subtype and value (NaN equals NaN, -0.0 differs
// from 0.0), same bytes, or tables with the same keys holding the same values.
bool SameLuaValue(lua_State* L, int a, int b);
// A canonical text: keys sorted, numbers with their subtype.
std::string ShowLuaValue(lua_State* L, int index);

#include <random>

// Pushes a random Lua value: every kind the conversion meets, with the edges of
// each (32-bit and 53-bit integer bounds, doubles near integers, NaN and
// infinities, strings with escapes, NUL and UTF-8 bytes, arrays with holes,
// objects, mixed tables, skipped keys). With `refused`, also values and keys
// that the conversion refuses (functions, boolean keys, cycles, huge keys).
void PushRandomValue(lua_State* L, std::mt19937& rng, int depth, bool refused);
