#pragma once
// Bounds shared by everything that walks or grows a Value.

#include <cstdint>

// Deepest nesting of containers that the codecs (and the Lua conversion) read
// or write. A Value deeper than this cannot be serialised (the empty text), and
// a text nested deeper does not parse (Null). 512 levels keep every recursive
// walk, json-c's and libxml2's included, far inside a 1 MB thread stack.
constexpr int kValueMaxDepth = 512;

// Most elements an Array can hold: indexes stay non-negative as 32-bit signed
// numbers (the JSON writer keys elements by "%d"), and Element(0xFFFFFFFF)
// cannot make a size computation wrap on a 32-bit platform.
constexpr uint32_t kValueMaxElements = 0x7FFFFFFFu;
