/*
 * Replaces the global allocation functions with ones built on malloc and free, which can be made
 * to fail on one thread. The guard's constructor raises a thread-local flag and its destructor
 * lowers it; the forms of new read it, while delete ignores it, so memory can still be freed
 * during a refusal.
 */
#include "tests/support/RefusedAllocation.h"

#include <cstdlib>
#include <new>

namespace {

thread_local bool refusing = false;

void* Allocate(std::size_t size) {
  if (refusing) throw std::bad_alloc();
  // malloc(0) may return null, which would be mistaken for exhausted memory.
  void* block = std::malloc(size != 0 ? size : 1);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

RefusedAllocation::RefusedAllocation() { refusing = true; }
RefusedAllocation::~RefusedAllocation() { refusing = false; }

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
// Must not throw, so a refusal is a null pointer here.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return refusing ? nullptr : std::malloc(size != 0 ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return refusing ? nullptr : std::malloc(size != 0 ? size : 1);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
