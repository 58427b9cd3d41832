#pragma once

#include <string>

// A text for a test's name: quoted, each control character in caret notation
// (^I for a tab, ^M for a carriage return), so that ctest lists the same
// printable name on every platform.
inline std::string PrintableText(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      out += '^';
      out += static_cast<char>(byte ^ 0x40);
    } else {
      out += c;
    }
  }
  return out + "\"";
}
