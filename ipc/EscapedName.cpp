#include "ipc/EscapedName.h"

namespace {

constexpr size_t kNameLimit = 200;

}  // namespace

void WriteQuotedName(const char* data, int length, char (&out)[kQuotedNameSize]) noexcept {
  static const char kHex[] = "0123456789abcdef";
  const size_t end = data == nullptr || length <= 0 ? 0 : static_cast<size_t>(length);
  char* p = out;
  *p++ = '"';
  size_t i = 0;
  for (; i < end && data[i] != '\0' && i < kNameLimit; ++i) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
      *p++ = '\\';
      *p++ = 'x';
      *p++ = kHex[c >> 4];
      *p++ = kHex[c & 0xF];
    } else {
      *p++ = static_cast<char>(c);
    }
  }
  *p++ = '"';
  if (i < end && data[i] != '\0') {  // more of the name than the limit
    *p++ = '.';
    *p++ = '.';
    *p++ = '.';
  }
  *p = '\0';
}

std::string QuotedName(const char* data, int length) {
  char quoted[kQuotedNameSize];
  WriteQuotedName(data, length, quoted);
  return quoted;
}
