// The allocator of the handler's Lua state. Blocks of kLargeBlock bytes or more
// that Lua lets go are kept, up to kKeepSlots of them and kKeepLimit bytes in
// all, and given again for the next large block they fit: a large request's
// strings then land in pages that are already there instead of fresh ones the
// system has to clear. Release lets the kept blocks go. Other blocks are
// malloc's.
#ifndef TAMO_PEER_LUAMEMORY_H
#define TAMO_PEER_LUAMEMORY_H

#include <cstddef>

class LuaMemory {
 public:
  static constexpr size_t kLargeBlock = 256 * 1024;
  static constexpr size_t kKeepSlots = 8;
  static constexpr size_t kKeepLimit = 160 << 20;

  LuaMemory() = default;
  ~LuaMemory() { Release(); }
  LuaMemory(const LuaMemory&) = delete;
  LuaMemory& operator=(const LuaMemory&) = delete;

  // A lua_Alloc; ud is the LuaMemory.
  static void* Allocate(void* ud, void* block, size_t oldSize, size_t newSize);

  // Bytes kept for reuse.
  size_t Kept() const { return keptBytes_; }
  void Release();

 private:
  // A large block of at least size bytes, kept or new; null when there is no memory.
  void* TakeLarge(size_t size);
  // A large block Lua no longer uses: kept when there is room, else freed.
  void PutLarge(void* block);

  void* kept_[kKeepSlots] = {};
  size_t keptBytes_ = 0;
};

#endif
