// A request name as the lines of a shared stream show it (the trace, kiv-peer's
// errors): up to its first zero byte, cut after 200 bytes, with control bytes,
// bytes from 0x7F, '"' and '\' written as \xHH, so that a name cannot end
// the line or its quotes.
#ifndef TAMO_IPC_ESCAPEDNAME_H
#define TAMO_IPC_ESCAPEDNAME_H

#include <string>

// The name at data (length bytes); empty for null data or a length of 0 or less.
std::string EscapedName(const char* data, int length);

#endif
