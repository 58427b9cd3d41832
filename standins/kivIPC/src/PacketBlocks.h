// The blocks that received packets live in: the SharePacket record, then room
// for its data and the zero byte after it. A block's size is kept in the
// record's reserved bytes, so that a large block given back can be kept and
// reused: a fresh block of many megabytes costs a page fault for every page
// its data fills, a kept one none. A kept block serves only a packet that
// fills more than 1/kMostSlack of it, so that a packet costs about its own
// size however large the block kept before it.
//
// Kept blocks are the process's, not a channel's (packets outlive their
// channel). At most kMostKept blocks of at least kSmallestKept bytes are kept,
// so the cache holds at most two maximal frames: enough for a packet being
// read while the one before it is still held. A block unused for kIdleRelease
// of the channel's clock is freed (checked when a block is given back or
// sought, and when a wait times out), and so is every block once no channel
// is left.
#ifndef TAMO_KIVIPC_PACKETBLOCKS_H
#define TAMO_KIVIPC_PACKETBLOCKS_H

#include "kivIPC.h"

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace kivipc {

// A fresh block with room for `dataRoom` bytes of data and a zero byte; null
// when there is no memory. Its record is zeroed but for the size.
SharePacket* NewPacketBlock(size_t dataRoom);
// A kept block with room for at least `dataRoom` bytes of data and at most
// about kMostSlack times that, prepared the same way; null when none fits.
SharePacket* KeptPacketBlock(size_t dataRoom);
// The same block with room for `dataRoom` bytes of data (it may move); null
// when there is no memory, with the block left as it was.
SharePacket* GrowPacketBlock(SharePacket* packet, size_t dataRoom);
// Bytes of data the block has room for (not counting the zero byte).
size_t PacketDataRoom(const SharePacket* packet);
// Completes a packet whose first `length` bytes of data are in place.
void FinishPacket(SharePacket* packet, int32_t id, size_t length);
// Gives a block back: kept for reuse, or freed. Null is ignored.
void ReleasePacketBlock(SharePacket* packet);

class PacketBlockCache {
 public:
  static constexpr size_t kSmallestKept = size_t{1} << 20;
  static constexpr size_t kMostKept = 2;
  static constexpr size_t kMostSlack = 2;
  static constexpr std::chrono::milliseconds kIdleRelease{1000};

  // A channel is made or destroyed; with the last one gone, every kept block
  // is freed and blocks given back later are freed at once.
  static void AddUser();
  static void RemoveUser();
  // Frees the blocks unused for kIdleRelease.
  static void ReleaseIdle();
  // For tests: the blocks kept and their bytes.
  static void Contents(uint64_t& blocks, uint64_t& bytes);
};

}  // namespace kivipc

#endif
