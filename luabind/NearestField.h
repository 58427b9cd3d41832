#pragma once
// For the report of a missing callback: the object's own field whose name is
// nearest the callback's, as a hint at a misspelling.

#include <lua.hpp>

// Among the string keys of the object's own fields (the flagged environment
// that is the user value of the userdata at `index`), finds the one nearest
// `name`: the same name but for ASCII letter case first, then one edit away,
// then two (an edit inserts, deletes or changes a byte, or swaps two adjacent
// ones); between keys equally near, the one that sorts first byte by byte.
// Pushes that key and its value and returns true; pushes nothing and returns
// false when no key is that near, or `name` is longer than 64 bytes. Reads
// raw (lua_next): runs no metamethod, allocates nothing, never raises. Needs
// 5 free stack slots.
bool PushNearestOwnField(lua_State* L, int index, const char* name);
