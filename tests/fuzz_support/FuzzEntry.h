#pragma once
// The entry of one fuzz target: true when the target's oracle holds for the
// input; otherwise *detail (when given) says what differed. Every target
// defines it once; libFuzzer and the corpus tests call it.

#include <cstddef>
#include <cstdint>
#include <string>

bool FuzzOne(const uint8_t* data, size_t size, std::string* detail);
