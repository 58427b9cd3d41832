// The transport's trace: with TAMOIPC_TRACE set (to anything but "" or "0")
// when the transport opens, one line per request event on standard error,
// flushed at once:
//
//   tamoipc-trace t=5000.000 id=3 name="late" payload=12 answer=- event=timed-out
//
// t: milliseconds on the transport's clock since the first trace was set
// up; id: the channel's request id (0 when none); name: the request's name,
// quoted and escaped as EscapedName.h writes it (bytes below 0x20, from 0x7F,
// '"' and '\' as \xHH), cut after 200 bytes with "..." after the closing
// quote (name="abc"...); payload, answer: byte counts, or "-";
// event: sent, not-sent, answered, timed-out, cancelled, dropped (an answer
// for no pending request: `late` after its request ended, else `unknown`,
// in a further field reason=), or disconnect. A request not sent says why in
// reason=: `no-channel` (no destination, or it has gone), `too-large` (the
// name or value over the module's 1 GiB, or the request over the channel's
// frame limit), `queue-full` (the channel's send queue holds too much) or
// `no-timer` (its deadline's timer could not be set). A cancelled request says
// why in reason=: `aborted` (Abort), `replaced` (the object's next Request),
// `out-of-scope` (its object's __close: a to-be-closed variable that held it
// went out of scope), `collected` (its object was released while the
// request was pending: the collector finalized it, a script called its
// __gc, or an outcome came while it awaited its finalizer; then answer= is
// the dropped answer's size) or `closed` (its Lua state closed).
//
// Strict mode: with TAMOIPC_STRICT set (as TAMOIPC_TRACE, read at the same
// time), each request cancelled with reason `collected` is also reported on
// the debugger output, in one line:
//
//   request "NAME" (id N) was cancelled: its object was collected while the
//   request was pending; keep the object in a global or in a table that one holds
//
// ("NAME" quoted as in the trace). Neither output ever throws or fails a
// request: a line that cannot be made is left out.
#ifndef TAMO_IPC_IPCTRACE_H
#define TAMO_IPC_IPCTRACE_H

#include <cstddef>
#include <cstdint>

namespace IPCTrace {

// Why a pending request was cancelled.
enum class CancelReason { Aborted, Replaced, OutOfScope, Collected, Closed };
// Why a request was not sent.
enum class NotSentReason { NoChannel, TooLarge, QueueFull, NoTimer };

// Reads TAMOIPC_TRACE and TAMOIPC_STRICT; called when the transport opens.
void Configure();
bool Enabled();
bool StrictEnabled();

void Sent(int32_t id, const char* data, int length);
// data: the payload (the name, its zero byte, the value's text), of length bytes.
void NotSent(const char* data, size_t length, NotSentReason reason);
void Answered(int32_t id, int answerLength);
void TimedOut(int32_t id);
// answerLength: the size of an answer dropped with the request, or -1.
void Cancelled(int32_t id, CancelReason reason, int answerLength = -1);
void Dropped(int32_t id, int answerLength);
void Disconnected();

}  // namespace IPCTrace

#endif
