/* kivIPC's loopback: the destination application inside the process, for a
 * host that serves the channel itself (tamoipc-host --peer). Not part of the
 * channel's interface that the module uses.
 *
 * With KIV_IPC_ENDPOINT set to "loopback:", ChannelCreate connects to the
 * process's loopback endpoint instead of a socket or pipe (0 while none
 * listens). Each connection is a link of two byte streams in memory that
 * carry the channel's frames as the socket would, so the module meets the
 * same framing, limits, ordering and disconnect: the channel holds back its
 * reading at KIV_IPC_MAX_RECEIVE_BACKLOG, and the peer end's close reaches
 * it, after the bytes written before, as the peer's leaving. Each way the
 * link holds up to 256 KiB that the other end has not read, as a socket's
 * buffers do: the channel queues the rest of its frames, and the peer's write
 * waits for room.
 * Every wait is on the platform's clock, virtual or real. */
#ifndef KIVIPC_LOOPBACK_H
#define KIVIPC_LOOPBACK_H

#include "kivIPC.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KivLoopbackLink KivLoopbackLink;

/* Opens the process's loopback endpoint; 0 when it is open already. */
KIVIPC_API int32_t KivLoopbackListen(void);
/* Closes the endpoint: waits in KivLoopbackAccept return null, and later
 * ChannelCreate calls find no peer. Links already made go on. */
KIVIPC_API void KivLoopbackStopListening(void);
/* Waits up to timeoutMs (0xFFFFFFFF: no limit) for the next channel that
 * connected; null at the time limit, or once the endpoint is closed. */
KIVIPC_API KivLoopbackLink* KivLoopbackAccept(uint32_t timeoutMs);
/* Waits up to timeoutMs (0xFFFFFFFF: no limit) for bytes the channel sent
 * and copies up to `room` of them: their count, 0 at the time limit, -1 once
 * the channel's end is closed and everything it sent has been read. */
KIVIPC_API int32_t KivLoopbackRead(KivLoopbackLink* link, void* buffer, uint32_t room,
                                   uint32_t timeoutMs);
/* Hands `size` bytes to the channel, waiting while the link holds 256 KiB
 * that the channel has not read; false once its end is closed (some of the
 * bytes may have gone). */
KIVIPC_API bool KivLoopbackWrite(KivLoopbackLink* link, const void* data, uint32_t size);
/* Closes the peer's end and lets go of the link. */
KIVIPC_API void KivLoopbackClose(KivLoopbackLink* link);

#ifdef __cplusplus
}
#endif

#endif
