#include "ipc/EscapedName.h"

#include <cstddef>
#include <cstdio>

namespace {

constexpr size_t kNameLimit = 200;

}  // namespace

std::string EscapedName(const char* data, int length) {
  std::string name;
  if (data == nullptr || length <= 0) return name;
  const size_t end = static_cast<size_t>(length);
  for (size_t i = 0; i < end && data[i] != '\0' && i < kNameLimit; ++i) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      name += escaped;
    } else {
      name += static_cast<char>(c);
    }
  }
  return name;
}
