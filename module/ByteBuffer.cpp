#include "module/ByteBuffer.h"

#include <cstdlib>
#include <cstring>

namespace {
uint32_t maxBytes = ByteBuffer::kMaxBytes;
}  // namespace

uint32_t ByteBuffer::MaxBytes() { return maxBytes; }

void ByteBuffer::SetMaxBytesForTesting(uint32_t limit) { maxBytes = limit < kMaxBytes ? limit : kMaxBytes; }

ByteBuffer::~ByteBuffer() { std::free(data); }

bool ByteBuffer::Assign(const void* source, uint32_t count) {
  // The new bytes go over the old ones; only the old bytes beyond them are
  // zeroed afterwards, so a buffer reused for same-sized data is written once.
  const uint32_t used = length;
  const uint32_t capacityBefore = capacity;
  length = 0;
  if (source == nullptr || count == 0 || !Reserve(count)) {
    if (data != nullptr) std::memset(data, 0, used);
    return false;
  }
  std::memcpy(data, source, count);
  // A grown block came zeroed and the old one is gone.
  if (capacity == capacityBefore && used > count) std::memset(data + count, 0, used - count);
  length = count;
  return true;
}

void ByteBuffer::Release() {
  std::free(data);
  data = nullptr;
  capacity = 0;
  length = 0;
}

bool ByteBuffer::Append(const void* source, uint32_t count) {
  if (source == nullptr || count == 0 || !Reserve(count)) return false;
  std::memcpy(data + length, source, count);
  length += count;
  return true;
}

bool ByteBuffer::Reserve(uint32_t count) {
  if (count > maxBytes || length > maxBytes) return false;
  // Both terms are at most kMaxBytes, so 64-bit arithmetic cannot wrap. A spare of
  // exactly 0 grows too: the byte after the data stays a terminating zero.
  const int64_t spare = int64_t{capacity} - int64_t{length} - int64_t{count};
  if (spare > 0) return true;
  const uint64_t shortfall = static_cast<uint64_t>(-spare);
  const uint64_t grown = capacity >= shortfall
                             ? uint64_t{capacity} * 2
                             : uint64_t{capacity} + 512 + (shortfall / 512) * 512;
  if (grown > UINT32_MAX) return false;
  return Grow(static_cast<uint32_t>(grown));
}

bool ByteBuffer::Grow(uint32_t newCapacity) {
  if (newCapacity == 0 || newCapacity < capacity) return false;
  // calloc: a large block comes as fresh zero pages, with no pass to zero it.
  // Beyond length the old block held only zeros, so length bytes are copied.
  char* block = static_cast<char*>(std::calloc(newCapacity, 1));
  if (block == nullptr) return false;
  if (data != nullptr && length > 0) std::memcpy(block, data, length);
  std::free(data);
  data = block;
  capacity = newCapacity;
  return true;
}
