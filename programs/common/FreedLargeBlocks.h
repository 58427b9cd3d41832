// The C library allocator's treatment of large blocks, for tamoipc-host and
// kiv-peer alike: where it would give a freed large block back to the system,
// it keeps it, so that the next answer or request of that size reuses its
// pages instead of faulting fresh zeroed ones in.
#pragma once

// Call at startup, before anything allocates much. Settings the environment
// gives the allocator win. Nothing to do where the allocator keeps the blocks
// anyway.
void KeepFreedLargeBlocks();
