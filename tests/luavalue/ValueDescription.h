#pragma once
// A compact text of a Value for test expectations:
//   null, true, false, i:5, n:3.5, "text", [e1,e2|key=v,...]

#include <string>

#include "value/Value.h"

std::string Describe(const Value& value);
