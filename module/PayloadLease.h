// PayloadLease: the buffer a request payload is built in, for the length of
// one send. The buffers stay on the host thread between sends, so that a
// payload of a size sent before allocates nothing: each lease starts empty
// with the capacity its buffer has grown to. Capacity beyond kKeptCapacity is
// kept only while requests are pending, that is while the host is busy with
// them: FreeSpare, run when the manager is left with nothing pending and when a
// lease ends so, frees it. Since every request ends within its time limit
// (IPC_REQUEST_TIMEOUT_MS), a host holds at most kKeptCapacity a buffer from
// then on after its last send.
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
  // Empties the buffer, and runs FreeSpare when no request is pending.
  ~PayloadLease();
  PayloadLease(const PayloadLease&) = delete;
  PayloadLease& operator=(const PayloadLease&) = delete;

  std::string& Text() { return text; }

  // Frees the buffers that hold more than kKeptCapacity, but those of leases
  // alive. Never throws.
  static void FreeSpare() noexcept;

 private:
  std::string& text;
};
