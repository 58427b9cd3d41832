/* Test hooks of our channel stand-in. Not part of the channel interface that a
 * host's library offers; the module never includes it. */
#ifndef KIVIPC_TEST_HOOKS_H
#define KIVIPC_TEST_HOOKS_H

#include "kivIPC.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The receive limit of channels created from now on, in bytes, in place of
 * KIV_IPC_MAX_RECEIVE_BACKLOG; 0 restores that. */
KIVIPC_API void KivTestSetReceiveLimit(uint32_t bytes);

/* The first request id of channels created from now on, in place of 1, so that
 * a test can send across the end of the id range; 0 restores 1. */
KIVIPC_API void KivTestSetFirstRequestId(int32_t id);

/* The next failure to open a channel is reported, as in a fresh process. */
KIVIPC_API void KivTestForgetOpenFailureReport(void);

/* Bytes held by the channel's received packets that are not yet fetched, and
 * (if heldBack is not null) whether its waiters have stopped reading from the
 * connection for that. False for an unknown handle. */
KIVIPC_API bool KivTestReceiveBacklog(KivChannel channel, uint64_t* bytes, bool* heldBack);

/* How many times the channel has gone to wait for its connection so far: the
 * passes of its I/O thread's loop and the reads of its waiters. False for an
 * unknown handle. */
KIVIPC_API bool KivTestIoPasses(KivChannel channel, uint64_t* passes);

/* Waits up to timeoutMs until the channel's waiters have stopped reading from
 * the connection because of its received packets; true when they have. */
KIVIPC_API bool KivTestAwaitReadingHeldBack(KivChannel channel, uint32_t timeoutMs);

/* The bytes of the large frame buffer the channel keeps for the rest of its
 * next large send (0 when none is kept). False for an unknown handle. */
KIVIPC_API bool KivTestSpareFrameBytes(KivChannel channel, uint64_t* bytes);

/* The large packet blocks the process keeps for reuse: how many, and their
 * bytes. */
KIVIPC_API void KivTestPacketCache(uint64_t* blocks, uint64_t* bytes);

#ifdef __cplusplus
}
#endif

#endif
