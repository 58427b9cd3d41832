#include "ipc/IPCTrace.h"

#include <windows.h>

#include "ipc/EscapedName.h"
#include "ipc/PlatformClock.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>

namespace {

// Requests that ended are remembered for this many, to name a late answer.
constexpr size_t kEndedRemembered = 4096;

struct Request {
  std::string name;  // quoted, as QuotedName writes it
  int payload = 0;
};

struct TraceState {
  bool enabled = false;
  bool strict = false;
  bool originSet = false;
  PlatformClock::time_point origin;
  std::map<int32_t, Request> pending;
  std::map<int32_t, Request> ended;
  std::deque<int32_t> endedOrder;
};

// Used on the host thread only, so it may go with the module.
TraceState& State() {
  static TraceState state;
  return state;
}

// Whether either output needs the requests' names.
bool Recording() { return State().enabled || State().strict; }

bool IsSet(const char* variable) {
  const char* setting = std::getenv(variable);
  return setting != nullptr && setting[0] != '\0' && std::strcmp(setting, "0") != 0;
}

const char* ReasonText(IPCTrace::CancelReason reason) {
  switch (reason) {
    case IPCTrace::CancelReason::Aborted:
      return "aborted";
    case IPCTrace::CancelReason::Replaced:
      return "replaced";
    case IPCTrace::CancelReason::OutOfScope:
      return "out-of-scope";
    case IPCTrace::CancelReason::Collected:
      return "collected";
    case IPCTrace::CancelReason::Closed:
      break;
  }
  return "closed";
}

void ReportCollected(int32_t id, const std::string& name) {
  const std::string report = "request " + name + " (id " + std::to_string(id) +
                             ") was cancelled: its object was collected while the request was "
                             "pending; keep the object in a global or in a table that one holds";
  OutputDebugStringA(report.c_str());
}

const char* ReasonText(IPCTrace::NotSentReason reason) {
  switch (reason) {
    case IPCTrace::NotSentReason::NoChannel:
      return "no-channel";
    case IPCTrace::NotSentReason::TooLarge:
      return "too-large";
    case IPCTrace::NotSentReason::QueueFull:
      return "queue-full";
    case IPCTrace::NotSentReason::NoTimer:
      break;
  }
  return "no-timer";
}

std::string Count(long long n) { return n < 0 ? std::string("-") : std::to_string(n); }

void Write(int32_t id, const std::string& name, long long payload, int answer, const char* event,
           const char* reason = nullptr) {
  TraceState& state = State();
  const double t =
      std::chrono::duration<double, std::milli>(PlatformClock::now() - state.origin).count();
  std::string line = "tamoipc-trace t=";
  char number[32];
  std::snprintf(number, sizeof number, "%.3f", t);
  line += number;
  line += " id=" + std::to_string(id) + " name=" + name + " payload=" + Count(payload) +
          " answer=" + Count(answer) + " event=" + event;
  if (reason != nullptr) line += std::string(" reason=") + reason;
  line += '\n';
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

// The request ends: it is remembered among the ended ones.
Request End(int32_t id) {
  TraceState& state = State();
  Request request;
  auto found = state.pending.find(id);
  if (found == state.pending.end()) return request;
  request = found->second;
  state.pending.erase(found);
  if (state.ended.emplace(id, request).second) state.endedOrder.push_back(id);
  if (state.endedOrder.size() > kEndedRemembered) {
    state.ended.erase(state.endedOrder.front());
    state.endedOrder.pop_front();
  }
  return request;
}

}  // namespace

namespace IPCTrace {

void Configure() {
  TraceState& state = State();
  state.enabled = IsSet("TAMOIPC_TRACE");
  state.strict = IsSet("TAMOIPC_STRICT");
  if (state.enabled && !state.originSet) {
    state.origin = PlatformClock::now();
    state.originSet = true;
  }
}

bool Enabled() { return State().enabled; }
bool StrictEnabled() { return State().strict; }

void Sent(int32_t id, const char* data, int length) {
  if (!Recording()) return;
  try {
    Request request{QuotedName(data, length), length};
    if (Enabled()) Write(id, request.name, length, -1, "sent");
    State().pending[id] = std::move(request);
  } catch (...) {
  }
}

void NotSent(const char* data, size_t length, NotSentReason reason) {
  if (!Enabled()) return;
  try {
    // The name ends at its zero byte, long before INT_MAX.
    const int nameBytes = static_cast<int>(std::min<size_t>(length, INT_MAX));
    Write(0, QuotedName(data, nameBytes), data == nullptr ? -1 : static_cast<long long>(length),
          -1, "not-sent", ReasonText(reason));
  } catch (...) {
  }
}

void Answered(int32_t id, int answerLength) {
  if (!Recording()) return;
  try {
    const Request request = End(id);
    if (Enabled()) Write(id, request.name, request.payload, answerLength, "answered");
  } catch (...) {
  }
}

void TimedOut(int32_t id) {
  if (!Recording()) return;
  try {
    const Request request = End(id);
    if (Enabled()) Write(id, request.name, request.payload, -1, "timed-out");
  } catch (...) {
  }
}

void Cancelled(int32_t id, CancelReason reason, int answerLength) {
  if (!Recording()) return;
  try {
    const Request request = End(id);
    if (Enabled()) {
      Write(id, request.name, request.payload, answerLength, "cancelled", ReasonText(reason));
    }
    if (StrictEnabled() && reason == CancelReason::Collected) ReportCollected(id, request.name);
  } catch (...) {
  }
}

void Dropped(int32_t id, int answerLength) {
  if (!Enabled()) return;
  try {
    TraceState& state = State();
    auto found = state.ended.find(id);
    if (found != state.ended.end()) {
      Write(id, found->second.name, found->second.payload, answerLength, "dropped", "late");
    } else {
      Write(id, "\"\"", -1, answerLength, "dropped", "unknown");
    }
  } catch (...) {
  }
}

void Disconnected() {
  if (!Enabled()) return;
  try {
    Write(0, "\"\"", -1, -1, "disconnect");
  } catch (...) {
  }
}

}  // namespace IPCTrace
