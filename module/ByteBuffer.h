// ByteBuffer: a small owning byte buffer for the responses that are copied.
// Every byte beyond `length` is zero, so the bytes in use are always followed by
// a terminating zero once the buffer has grown.
#pragma once

#include <cstdint>

class ByteBuffer {
 public:
  // Largest byte count (and length) a buffer accepts.
  static constexpr uint32_t kMaxBytes = 0x3FFFFFFF;
  // The limit in force: kMaxBytes, unless a test has lowered it.
  static uint32_t MaxBytes();
  // Test hook: sets the limit of every buffer (at most kMaxBytes), so that
  // tests reach it without allocating a gigabyte. Host thread only.
  static void SetMaxBytesForTesting(uint32_t limit);

  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  virtual ~ByteBuffer();

  // Empties the buffer, then appends; a failed assignment leaves it empty.
  bool Assign(const void* source, uint32_t count);
  // Appends count bytes; false for a null source, a count of 0 or a failed Reserve.
  bool Append(const void* source, uint32_t count);
  // Frees the storage: empty, with no capacity.
  void Release();
  // Makes room for count more bytes, growing by doubling or in steps of 512.
  bool Reserve(uint32_t count);
  // Replaces the storage by a zero-filled block of newCapacity bytes that
  // keeps the bytes in use.
  bool Grow(uint32_t newCapacity);

  const char* Data() const { return data; }
  uint32_t Capacity() const { return capacity; }
  uint32_t Length() const { return length; }

 private:
  char* data = nullptr;
  uint32_t capacity = 0;
  uint32_t length = 0;
};
