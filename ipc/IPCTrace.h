// The transport's trace: with TAMOIPC_TRACE set (to anything but "" or "0")
// when the transport opens, one line per request event on standard error,
// flushed at once:
//
//   tamoipc-trace t=5000.000 id=3 name="late" payload=12 answer=- event=timed-out
//
// t: milliseconds on the transport's clock since the first trace was set
// up; id: the channel's request id (0 when none); name: the request's name,
// C-escaped, cut after 200 bytes; payload, answer: byte counts, or "-";
// event: sent, not-sent, answered, timed-out, cancelled, dropped (an answer
// for no pending request: `late` after its request ended, else `unknown`,
// in a further field reason=), or disconnect.
// Tracing never throws and never fails a request: a line that cannot be
// made is left out.
#ifndef TAMO_IPC_IPCTRACE_H
#define TAMO_IPC_IPCTRACE_H

#include <cstdint>

namespace IPCTrace {

// Reads TAMOIPC_TRACE; called when the transport opens.
void Configure();
bool Enabled();

void Sent(int32_t id, const char* data, int length);
void NotSent(const char* data, int length);
void Answered(int32_t id, int answerLength);
void TimedOut(int32_t id);
void Cancelled(int32_t id);
void Dropped(int32_t id, int answerLength);
void Disconnected();

}  // namespace IPCTrace

#endif
