// The exception firewall of the stand-in's C entry points: callers are C (or
// C++ that expects Windows' error results), so no exception may leave them.
// Out of memory or a failed lock becomes the function's failure result with
// ERROR_NOT_ENOUGH_MEMORY as its last error.
#ifndef TAMO_STANDIN_C_ENTRY_GUARD_H
#define TAMO_STANDIN_C_ENTRY_GUARD_H

#include <windows.h>

namespace winapi {

template <class Result, class Body>
Result Guarded(Result failure, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return failure;
  }
}

template <class Body>
void GuardedVoid(Body&& body) noexcept {
  try {
    body();
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  }
}

}  // namespace winapi

#endif
