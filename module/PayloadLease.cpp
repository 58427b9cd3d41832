#include "module/PayloadLease.h"

#include <deque>

namespace {

// One buffer a nesting depth; a deque keeps the outer buffers in place when
// it grows.
std::deque<std::string>& Buffers() {
  static std::deque<std::string> buffers;
  return buffers;
}

size_t depth = 0;  // leases alive

std::string& NextBuffer() {
  std::deque<std::string>& buffers = Buffers();
  if (buffers.size() == depth) buffers.emplace_back();
  return buffers[depth++];  // emptied by the lease before
}

}  // namespace

PayloadLease::PayloadLease() : text(NextBuffer()) {}

PayloadLease::~PayloadLease() {
  --depth;
  if (text.capacity() > kKeptCapacity) {
    std::string().swap(text);
  } else {
    text.clear();
  }
}
