#include "programs/common/FreedLargeBlocks.h"

#include <cstdlib>  // defines __GLIBC__ with glibc
#include <cstring>
#ifdef __GLIBC__
#include <malloc.h>

namespace {

// glibc serves blocks from 128 KiB by mmap and trims the heap's top once 2x
// the last such block is free there, so each large answer's Lua string comes
// in fresh pages. Blocks up to the largest mmap threshold it takes come from
// the heap, and up to the channel's 64 MiB frame limit of free memory stays.
constexpr int kMmapThreshold = 32 << 20;
constexpr int kTrimThreshold = 64 << 20;

bool EnvironmentTunesMalloc() {
  if (std::getenv("MALLOC_MMAP_THRESHOLD_") != nullptr) return true;
  if (std::getenv("MALLOC_TRIM_THRESHOLD_") != nullptr) return true;
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  return tunables != nullptr && (std::strstr(tunables, "glibc.malloc.mmap_threshold") != nullptr ||
                                 std::strstr(tunables, "glibc.malloc.trim_threshold") != nullptr);
}

}  // namespace

void KeepFreedLargeBlocks() {
  if (EnvironmentTunesMalloc()) return;
  // A fixed trim threshold alone would also fix the mmap threshold at 128 KiB:
  // every large block mmapped afresh. Only both together keep the pages.
  if (::mallopt(M_MMAP_THRESHOLD, kMmapThreshold) == 1) ::mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

void GiveBackFreedBlocks() { ::malloc_trim(0); }
#else
void KeepFreedLargeBlocks() {}
void GiveBackFreedBlocks() {}
#endif
