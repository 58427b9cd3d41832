#include "standins/kivIPC/src/PacketBlocks.h"

#include "standins/kivIPC/src/ChannelClock.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kivipc {
namespace {

using Clock = ChannelClock;

size_t BlockSize(size_t dataRoom) { return sizeof(SharePacket) + dataRoom + 1; }

size_t StoredBlockSize(const SharePacket* packet) {
  size_t size = 0;
  std::memcpy(&size, packet->reserved, sizeof size);
  return size;
}

SharePacket* Prepare(void* block, size_t size) {
  auto* packet = static_cast<SharePacket*>(block);
  std::memset(packet, 0, sizeof(SharePacket));
  std::memcpy(packet->reserved, &size, sizeof size);
  return packet;
}

struct KeptBlock {
  SharePacket* packet = nullptr;
  size_t size = 0;
  Clock::time_point keptAt;
};

// The kept blocks under one lock; never destroyed, as packets may be given
// back from static destructors at exit. What it holds stays reachable, so
// LeakSanitizer does not count it.
class Cache {
 public:
  SharePacket* Take(size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    DropIdle(Clock::now());
    size_t best = PacketBlockCache::kMostKept;
    for (size_t i = 0; i < count_; ++i) {
      // A block more than kMostSlack times the size stays: the packet would
      // pin all of it for as long as its holder keeps the packet.
      if (kept_[i].size >= size && kept_[i].size / PacketBlockCache::kMostSlack <= size &&
          (best == PacketBlockCache::kMostKept ||
                                    kept_[i].size < kept_[best].size)) {
        best = i;
      }
    }
    if (best == PacketBlockCache::kMostKept) return nullptr;
    SharePacket* packet = kept_[best].packet;
    Remove(best);
    return packet;
  }

  // False when the block is not kept; the caller frees it.
  bool Keep(SharePacket* packet, size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    const Clock::time_point now = Clock::now();
    DropIdle(now);
    if (users_ == 0) return false;
    if (count_ == PacketBlockCache::kMostKept) {
      // The smaller block goes, unless the new one is the smallest.
      size_t smallest = 0;
      for (size_t i = 1; i < count_; ++i) {
        if (kept_[i].size < kept_[smallest].size) smallest = i;
      }
      // With 4 and 8 MiB kept, a 6 MiB block replaces the 4, while a 2 MiB one is turned away. A
      // block of equal size replaces the old one, so the more recently used stays.
      if (kept_[smallest].size > size) return false;
      std::free(kept_[smallest].packet);
      Remove(smallest);
    }
    kept_[count_++] = KeptBlock{packet, size, now};
    return true;
  }

  void AddUser() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++users_;
  }

  void RemoveUser() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Calls must pair with AddUser, or the unsigned count would wrap or never reach zero.
    if (--users_ == 0) DropAll();
  }

  void ReleaseIdle() {
    std::lock_guard<std::mutex> lock(mutex_);
    DropIdle(Clock::now());
  }

  void Contents(uint64_t& blocks, uint64_t& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    blocks = count_;
    bytes = 0;
    for (size_t i = 0; i < count_; ++i) bytes += kept_[i].size;
  }

 private:
  void Remove(size_t i) {
    // The last entry fills the gap, so the array stays dense but its order changes.
    kept_[i] = kept_[--count_];
    kept_[count_] = KeptBlock{};
  }
  void DropIdle(Clock::time_point now) {
    // Runs downwards because Remove puts the last entry at i: that one has been checked already,
    // so none is missed.
    for (size_t i = count_; i-- > 0;) {
      if (now - kept_[i].keptAt >= PacketBlockCache::kIdleRelease) {
        std::free(kept_[i].packet);
        Remove(i);
      }
    }
  }
  void DropAll() {
    while (count_ > 0) {
      std::free(kept_[count_ - 1].packet);
      Remove(count_ - 1);
    }
  }

  std::mutex mutex_;
  KeptBlock kept_[PacketBlockCache::kMostKept];
  size_t count_ = 0;
  size_t users_ = 0;
};

Cache& TheCache() {
  static Cache* cache = new Cache;
  return *cache;
}

}  // namespace

SharePacket* NewPacketBlock(size_t dataRoom) {
  const size_t size = BlockSize(dataRoom);
  void* block = std::malloc(size);
  return block == nullptr ? nullptr : Prepare(block, size);
}

SharePacket* KeptPacketBlock(size_t dataRoom) {
  SharePacket* packet = TheCache().Take(BlockSize(dataRoom));
  // The stored size is read before Prepare clears the record. It may exceed the size asked for and
  // is kept, so that the block's full room stays known.
  return packet == nullptr ? nullptr : Prepare(packet, StoredBlockSize(packet));
}

SharePacket* GrowPacketBlock(SharePacket* packet, size_t dataRoom) {
  const size_t size = BlockSize(dataRoom);
  void* block = std::realloc(packet, size);
  if (block == nullptr) return nullptr;
  // realloc carries over the record and data but may move them, so the caller must drop the old
  // pointer; only the size needs an update.
  std::memcpy(static_cast<SharePacket*>(block)->reserved, &size, sizeof size);
  return static_cast<SharePacket*>(block);
}

size_t PacketDataRoom(const SharePacket* packet) {
  return StoredBlockSize(packet) - sizeof(SharePacket) - 1;
}

void FinishPacket(SharePacket* packet, int32_t id, size_t length) {
  // Set only now, because growing may have moved the block. The zero goes into the extra byte that
  // BlockSize counts, so length may equal the data room.
  char* data = reinterpret_cast<char*>(packet + 1);
  data[length] = '\0';
  packet->requestId = id;
  packet->length = static_cast<int32_t>(length);
  packet->data = data;
}

void ReleasePacketBlock(SharePacket* packet) {
  if (packet == nullptr) return;
  const size_t size = StoredBlockSize(packet);
  // Small blocks never take the lock. When Keep returns false the block is still ours to free.
  if (size >= PacketBlockCache::kSmallestKept && TheCache().Keep(packet, size)) return;
  std::free(packet);
}

void PacketBlockCache::AddUser() { TheCache().AddUser(); }
void PacketBlockCache::RemoveUser() { TheCache().RemoveUser(); }
void PacketBlockCache::ReleaseIdle() { TheCache().ReleaseIdle(); }
void PacketBlockCache::Contents(uint64_t& blocks, uint64_t& bytes) {
  TheCache().Contents(blocks, bytes);
}

}  // namespace kivipc
