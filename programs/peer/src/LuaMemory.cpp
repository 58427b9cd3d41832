#include "programs/peer/src/LuaMemory.h"

#include <cstdlib>
#include <cstring>

namespace {

// A large block is preceded by a header with its capacity, a whole alignment
// unit long so that the block keeps malloc's alignment.
constexpr size_t kHeader = 16;
// Capacities are rounded up to this, so that a block fits sizes near its own.
constexpr size_t kGranule = 64 * 1024;

size_t& Capacity(void* block) {
  return *reinterpret_cast<size_t*>(static_cast<char*>(block) - kHeader);
}

void FreeLarge(void* block) { std::free(static_cast<char*>(block) - kHeader); }

}  // namespace

void* LuaMemory::Allocate(void* ud, void* block, size_t oldSize, size_t newSize) {
  auto& memory = *static_cast<LuaMemory*>(ud);
  // When block is null, oldSize is the kind of object, not a size.
  const bool wasLarge = block != nullptr && oldSize >= kLargeBlock;
  if (!wasLarge && newSize < kLargeBlock) {
    if (newSize == 0) {
      std::free(block);
      return nullptr;
    }
    return std::realloc(block, newSize);
  }
  if (wasLarge && newSize >= kLargeBlock && Capacity(block) >= newSize) return block;
  void* moved = nullptr;
  if (newSize >= kLargeBlock) {
    moved = memory.TakeLarge(newSize);
  } else if (newSize > 0) {
    moved = std::malloc(newSize);
  }
  if (moved == nullptr && newSize > 0) return nullptr;  // Lua collects and tries again
  if (block != nullptr) {
    if (moved != nullptr) std::memcpy(moved, block, oldSize < newSize ? oldSize : newSize);
    if (wasLarge) {
      memory.PutLarge(block);
    } else {
      std::free(block);
    }
  }
  return moved;
}

void* LuaMemory::TakeLarge(size_t size) {
  // The smallest kept block that fits and is at most twice the size.
  size_t best = kKeepSlots;
  for (size_t i = 0; i < kKeepSlots; ++i) {
    if (kept_[i] == nullptr) continue;
    const size_t capacity = Capacity(kept_[i]);
    if (capacity >= size && capacity / 2 <= size &&
        (best == kKeepSlots || capacity < Capacity(kept_[best]))) {
      best = i;
    }
  }
  if (best != kKeepSlots) {
    void* block = kept_[best];
    kept_[best] = nullptr;
    keptBytes_ -= Capacity(block);
    return block;
  }
  if (size > static_cast<size_t>(-1) - kHeader - kGranule) return nullptr;
  const size_t capacity = (size + kGranule - 1) / kGranule * kGranule;
  char* raw = static_cast<char*>(std::malloc(kHeader + capacity));
  if (raw == nullptr) return nullptr;
  void* block = raw + kHeader;
  Capacity(block) = capacity;
  return block;
}

void LuaMemory::PutLarge(void* block) {
  const size_t capacity = Capacity(block);
  if (keptBytes_ + capacity <= kKeepLimit) {
    for (void*& slot : kept_) {
      if (slot != nullptr) continue;
      slot = block;
      keptBytes_ += capacity;
      return;
    }
  }
  FreeLarge(block);
}

void LuaMemory::Release() {
  for (void*& slot : kept_) {
    if (slot == nullptr) continue;
    FreeLarge(slot);
    slot = nullptr;
  }
  keptBytes_ = 0;
}
