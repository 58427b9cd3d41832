#pragma once
// Round-trip oracle for the codecs: parse the input, serialise, parse that text
// again and serialise again; the two texts must be equal. Shared by the unit
// tests (over the seed corpus) and the libFuzzer target.
//
// XML gets one normalising pass first: its mapping writes an empty String as an
// empty tag, which reads back as Null, and a Null counts as absent when a tag
// of the same name follows (<a/><a>4</a> reads as a = 4). So the first text
// may lose such entries once; from the second text on it must be stable.

#include <cstddef>
#include <cstdint>
#include <string>

// True when the oracle holds for data read in format; otherwise describes the
// two differing texts in *detail.
bool CodecRoundTrip(const uint8_t* data, size_t size, int format, std::string* detail);
