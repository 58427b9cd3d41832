// PayloadLease: the buffer a request payload is built in, for the length of
// one send. The buffers stay on the host thread between sends, so that a
// payload of a size sent before allocates nothing: each lease starts empty and
// keeps the capacity its buffer has grown to, up to kKeptCapacity; more than
// that is freed when the lease ends, so that an idle host holds at most that.
// Leases nest (a finalizer that an allocation runs while a payload is written
// may send a request of its own): each nesting depth has its own buffer.
//
// Host thread only; no Lua error may be raised while a lease is alive (its
// end must run to free its depth).
#pragma once

#include <cstddef>
#include <string>

class PayloadLease {
 public:
  static constexpr size_t kKeptCapacity = size_t{1} << 20;

  // Throws std::bad_alloc when a new nesting depth's buffer cannot be made.
  PayloadLease();
  // Empties the buffer; frees it when it holds more than kKeptCapacity.
  ~PayloadLease();
  PayloadLease(const PayloadLease&) = delete;
  PayloadLease& operator=(const PayloadLease&) = delete;

  std::string& Text() { return text; }

 private:
  std::string& text;
};
