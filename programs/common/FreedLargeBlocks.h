// The C library allocator's treatment of large blocks, for tamoipc-host and
// kiv-peer alike: where it would give a freed large block back to the system,
// it keeps it, so that the next answer or request of that size reuses its
// pages instead of faulting fresh zeroed ones in; kiv-peer gives them back
// once requests stop.
#pragma once

// Call at startup, before anything allocates much. Settings the environment
// gives the allocator win. Nothing to do where the allocator keeps the blocks
// anyway.
void KeepFreedLargeBlocks();

// Gives the free memory that the allocator keeps back to the system, for a
// program that has let its large blocks go after a time without work.
void GiveBackFreedBlocks();
