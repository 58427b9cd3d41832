#pragma once
// Oracle for the request path's direct JSON paths: for any text, the direct
// reader pushes the same Lua value as the path through json-c and Value, and
// the direct writer writes that value back as the path through Value does.
// Shared by the unit tests (over the seed corpus) and the libFuzzer target.

#include <cstddef>
#include <string>

// True when both paths agree on the text; otherwise says where in *detail.
bool DirectJsonAgreement(const char* text, size_t size, std::string* detail);
