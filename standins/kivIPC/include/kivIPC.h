/* kivIPC: the host's inter-process channel library, as TamoIPC uses it.
 * This is the public interface of our stand-in; a real host's library with the
 * same operations and record layout can replace it. */
#ifndef KIVIPC_H
#define KIVIPC_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(KIVIPC_BUILDING)
#    define KIVIPC_API __declspec(dllexport)
#  elif defined(KIVIPC_NO_DLLIMPORT) /* callers that tests link to a fake, not the DLL */
#    define KIVIPC_API
#  else
#    define KIVIPC_API __declspec(dllimport)
#  endif
#else
#  define KIVIPC_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque channel handle; 0 is never a valid channel. */
typedef uint32_t KivChannel;

/* One received packet. The first 72 bytes belong to the library; the module
 * reads only the three fields after them. */
typedef struct SharePacket {
  uint8_t reserved[72];
  int32_t requestId;  /* id that ChannelSendRequest returned for the request */
  int32_t length;     /* number of response bytes at data */
  const char* data;   /* the response bytes, owned by the packet */
} SharePacket;

#if defined(__cplusplus)
static_assert(offsetof(SharePacket, requestId) == 72, "SharePacket::requestId at byte 72");
static_assert(offsetof(SharePacket, length) == 76, "SharePacket::length at byte 76");
static_assert(offsetof(SharePacket, data) == 80, "SharePacket::data at byte 80");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(offsetof(SharePacket, requestId) == 72, "SharePacket::requestId at byte 72");
_Static_assert(offsetof(SharePacket, length) == 76, "SharePacket::length at byte 76");
_Static_assert(offsetof(SharePacket, data) == 80, "SharePacket::data at byte 80");
#endif

/* Limits of our channel. A frame is the unit on the wire (a 4-byte length, then
 * that many bytes of body); a body longer than KIV_IPC_MAX_FRAME_SIZE closes the
 * connection, and a send whose frame would not fit is refused. A channel keeps at
 * most KIV_IPC_MAX_SEND_QUEUE bytes that the peer has not taken yet; a send that
 * would go past it is refused (returns 0), so a stalled peer never makes the
 * sender block or grow without bound. An empty queue takes any frame.
 * Received data is bounded the same way: while the packets received and not yet
 * fetched hold KIV_IPC_MAX_RECEIVE_BACKLOG bytes or more (their data and their
 * records), the channel reads nothing more from the connection, so the peer's
 * writes wait; it reads on as packets are fetched. Nothing is dropped or
 * reordered. With the frame in progress, a channel thus holds at most about two
 * maximal frames of received data. */
#define KIV_IPC_MAX_FRAME_SIZE 0x04010000u /* 64 MiB + 64 KiB of body */
/* A request's frame body: its destination name, its data and this many bytes. */
#define KIV_IPC_REQUEST_FRAME_OVERHEAD 13u
#define KIV_IPC_MAX_SEND_QUEUE (KIV_IPC_MAX_FRAME_SIZE + 4u)
#define KIV_IPC_MAX_RECEIVE_BACKLOG (KIV_IPC_MAX_FRAME_SIZE + 4u)

/* Results of ChannelWaitForEvent. */
enum {
  KIV_EVENT_PACKET = 0,     /* a packet can be fetched */
  KIV_EVENT_DISCONNECT = 1, /* the peer has gone */
  KIV_EVENT_NONE = 2        /* time limit passed, or the channel was closed */
};

/* Size of the record that ChannelGetDisconnect may fill. */
#define KIV_DISCONNECT_RECORD_SIZE 36

/* Every operation may be called from any thread; the module waits on one thread
 * while it sends, fetches and closes on another. */

/* Opens a channel to the destination peer; 0 when none can be opened. The first
 * failure is reported on the debugger output in one line, later ones are not
 * until a channel has opened (a caller may try again), e.g.
 *   kivIPC: no destination at /run/user/1000/kiv-ipc.sock (No such file or
 *   directory); the channel is not opened and requests are not sent
 * (one line; on Windows the pipe's name and the system's text, such as "The
 * system cannot find the file specified"), or "kivIPC: cannot open a channel:
 * REASON" when something else is wrong (an endpoint that is not safe to use).
 * The peer listens on a Unix domain socket at, in this order of preference:
 *   $KIV_IPC_ENDPOINT, $XDG_RUNTIME_DIR/kiv-ipc.sock,
 *   ${TMPDIR:-/tmp}/kiv-ipc-<uid>/kiv-ipc.sock (a directory of mode 0700 that must
 *   be ours and not a symbolic link).
 * The peer must run as the same user (checked with SO_PEERCRED). mode is not used.
 * KIV_IPC_ENDPOINT=loopback: selects the process's own loopback endpoint instead
 * (kivIPCLoopback.h), on every platform. */
KIVIPC_API KivChannel ChannelCreate(int32_t mode);

/* Queues one request for the peer and returns at once with its id: 1, 2, ... up
 * to INT32_MAX, then 1 again (0 is never an id), so an id comes back only after
 * 2^31 - 1 sends, long after its request has ended. 0 when it cannot be sent: a null name, a negative length, null data with
 * a nonzero length, a frame over KIV_IPC_MAX_FRAME_SIZE, a full send queue, or a
 * channel that is closed or whose peer has gone. */
KIVIPC_API int32_t ChannelSendRequest(KivChannel channel, const char* destApp,
                                      const void* data, int32_t length);

/* Waits up to timeoutMs (0xFFFFFFFF: no limit) for an event. KIV_EVENT_PACKET once
 * per received packet, KIV_EVENT_DISCONNECT once when the connection is lost (after
 * the packets that came before it), else KIV_EVENT_NONE when the time is up. After
 * ChannelClose, and for an unknown handle, KIV_EVENT_NONE at once.
 * A wait is what reads the connection (one waiter at a time): while nobody waits,
 * the peer's writes wait once the system's buffers are full. Under the Linux
 * platform's virtual time the limit is soft: the wait may end at it or later, and
 * the clock never moves on for it alone (virtual_time.h). */
KIVIPC_API int32_t ChannelWaitForEvent(KivChannel channel, uint32_t timeoutMs);

/* Takes the next received packet in the order of arrival, or null; give it back
 * with DestroySharePacket (null is ignored). A packet stays valid after its
 * channel is destroyed; its data is followed by a zero byte. */
KIVIPC_API SharePacket* ChannelGetRecvPacket(KivChannel channel);
KIVIPC_API void DestroySharePacket(SharePacket* packet);

/* True once the connection is lost: the peer left, or sent a frame that is too
 * large or malformed. Closing the channel oneself is no disconnect. The record
 * (36 bytes, may be null) is left as it is. */
KIVIPC_API bool ChannelGetDisconnect(KivChannel channel, void* record);

/* Closes the channel: waits in progress return at once, requests not yet written
 * are dropped, and later sends fail. The handle stays valid until ChannelDestroy,
 * which also waits for the channel's I/O thread. Both return 1, or 0 for an
 * unknown handle. */
KIVIPC_API int32_t ChannelClose(KivChannel channel);
KIVIPC_API int32_t ChannelDestroy(KivChannel channel);

#ifdef __cplusplus
}
#endif

#endif
