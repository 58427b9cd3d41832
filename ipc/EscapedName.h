// A request name as the lines of a shared stream show it (the trace, the
// module's reports, kiv-peer's errors): in double quotes, up to its first zero
// byte, with control bytes, bytes from 0x7F, '"' and '\' written as \xHH, so
// that a name cannot end the line or its quotes. A name longer than 200 bytes
// is cut there and marked by "..." after the closing quote ("abc"...), where
// no byte of a name can reach.
#ifndef TAMO_IPC_ESCAPEDNAME_H
#define TAMO_IPC_ESCAPEDNAME_H

#include <cstddef>
#include <string>

// The longest quoted name, with its zero byte: quotes, 200 escaped bytes, "...".
constexpr size_t kQuotedNameSize = 2 + 200 * 4 + 3 + 1;

// The name at data (length bytes) into out, as a C string; `""` for null data
// or a length of 0 or less. Allocates nothing.
void WriteQuotedName(const char* data, int length, char (&out)[kQuotedNameSize]) noexcept;

// The same as a string.
std::string QuotedName(const char* data, int length);

#endif
