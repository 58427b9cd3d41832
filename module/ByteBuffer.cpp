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
  if (data != nullptr) std::memset(data, 0, length);
  length = 0;
  return Append(source, count);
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
  char* block = static_cast<char*>(std::malloc(newCapacity));
  if (block == nullptr) return false;
  std::memset(block, 0, newCapacity);
  if (data != nullptr) std::memcpy(block, data, capacity);
  std::free(data);
  data = block;
  capacity = newCapacity;
  return true;
}
