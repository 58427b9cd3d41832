#include "programs/host/HostLibrary.h"

#include "programs/host/HostPlatform.h"
#include "programs/host/ScriptErrors.h"
#include "programs/host/TestReasons.h"

#include <windows.h>

#include "ipc/PlatformClock.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <utility>

namespace {

const wchar_t kWindowClass[] = L"TAMOIPC_HOST_WIN_CLASS";

// Registry key of the table that maps timer ids to their pending functions: a
// light userdata, so that looking it up from the message loop allocates
// nothing and cannot raise.
const char kPendingKey = 0;

// The one state and window of the host; timers reach them from the message loop.
lua_State* hostState = nullptr;
HWND hostWindow = nullptr;
UINT_PTR lastTimerId = 0;
// host.after functions that have not run yet.
size_t afterPending = 0;
// host.pump's own timer and the time limit's, apart from the ids of host.after
// (which count up from 1).
constexpr UINT_PTR kPumpTimerId = ~UINT_PTR{0};
constexpr UINT_PTR kLimitTimerId = ~UINT_PTR{0} - 1;
// The virtual clock's news for its watcher (ClockNews in wParam).
constexpr UINT kClockMessage = WM_APP + 1;
std::atomic<unsigned> limitMs{0};
std::atomic<bool> limitReported{false};

// When each host.after function falls due, soonest first. The loop runs the due
// ones after every message it dispatches, since a window timer fires only when
// no posted message waits and would starve under steady traffic. An entry whose
// function has already run (its timer came first) is skipped: ids never repeat.
using Clock = PlatformClock;

// The loop's first end (a host.quit request, the clock's news), which the
// loop honours after the message in hand.
bool endRequested = false;
LoopResult requestedEnd{LoopEnd::Quit, 0};
std::set<std::pair<Clock::time_point, UINT_PTR>> dueTimes;

// Set for good once the limit or a stall has ended the run: no host.after
// runs after it.
bool runEnded = false;

void RequestEnd(LoopEnd end, int code) {
  if (end != LoopEnd::Quit) runEnded = true;
  if (!endRequested) {
    endRequested = true;
    requestedEnd = LoopResult{end, code};
  }
  PostQuitMessage(code);  // ends the loops nested in the host's
}

LRESULT CALLBACK HostWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kClockMessage) {
    if (wParam == static_cast<WPARAM>(ClockNews::Stalled)) {
      RequestEnd(LoopEnd::NothingLeft, kNothingLeftExitCode);
    } else if (wParam == static_cast<WPARAM>(ClockNews::LimitReached)) {
      ReportTimeLimit();
      RequestEnd(LoopEnd::Limit, kLimitExitCode);
    }
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void PushPendingTable(lua_State* L) { lua_rawgetp(L, LUA_REGISTRYINDEX, &kPendingKey); }

// Calls the function of host.after timer `id`, once: later calls find nothing.
void RunAfterFunction(UINT_PTR id) {
  KillTimer(hostWindow, id);
  lua_State* L = hostState;
  if (L == nullptr || runEnded || !lua_checkstack(L, 3)) return;
  // Raw look-ups and clearing an existing key allocate nothing: no raise here,
  // outside any Lua call.
  PushPendingTable(L);
  lua_rawgeti(L, -1, static_cast<lua_Integer>(id));
  lua_pushnil(L);
  lua_rawseti(L, -3, static_cast<lua_Integer>(id));
  lua_remove(L, -2);  // the pending table
  if (lua_type(L, -1) != LUA_TFUNCTION) {
    lua_pop(L, 1);
    return;
  }
  --afterPending;
  CallReportingErrors(L, 0, "in a host.after function");  // reported; the loop goes on
}

VOID CALLBACK HostTimerProc(HWND, UINT, UINT_PTR id, DWORD) { RunAfterFunction(id); }

VOID CALLBACK LimitTimerProc(HWND window, UINT, UINT_PTR id, DWORD) {
  KillTimer(window, id);
  ReportTimeLimit();
  RequestEnd(LoopEnd::Limit, kLimitExitCode);
}

int HostQuit(lua_State* L) {
  const lua_Integer code = luaL_optinteger(L, 1, 0);
  luaL_argcheck(L, code >= INT32_MIN && code <= INT32_MAX, 1, "exit code out of range");
  // Noted as well as posted: WM_QUIT comes only once no posted message waits,
  // which under steady traffic may be never.
  if (code != 0 && !endRequested && TestReasonsOpen()) {
    char reason[64];
    std::snprintf(reason, sizeof reason, "host.quit(%lld) was called", static_cast<long long>(code));
    AddTestReason(reason);
  }
  RequestEnd(LoopEnd::Quit, static_cast<int>(code));
  return 0;
}

int HostAfter(lua_State* L) {
  const lua_Integer ms = luaL_checkinteger(L, 1);
  luaL_argcheck(L, ms >= 0 && ms <= 0x7FFFFFFF, 1, "milliseconds out of range");
  luaL_checktype(L, 2, LUA_TFUNCTION);
  if (hostWindow == nullptr) return luaL_error(L, "host.after: the host has no window");
  const UINT_PTR id = ++lastTimerId;
  PushPendingTable(L);
  lua_pushvalue(L, 2);
  lua_rawseti(L, -2, static_cast<lua_Integer>(id));
  lua_pop(L, 1);
  const Clock::time_point due = Clock::now() + std::chrono::milliseconds(ms);
  bool started = SetTimer(hostWindow, id, static_cast<UINT>(ms), HostTimerProc) != 0;
  if (started) {
    try {
      dueTimes.emplace(due, id);
    } catch (...) {
      KillTimer(hostWindow, id);
      started = false;
    }
  }
  if (!started) {
    PushPendingTable(L);
    lua_pushnil(L);
    lua_rawseti(L, -2, static_cast<lua_Integer>(id));
    return luaL_error(L, "host.after: cannot start a timer");
  }
  ++afterPending;
  return 0;
}

int HostClock(lua_State* L) {
  const auto now = Clock::now().time_since_epoch();
  lua_pushnumber(L, std::chrono::duration<double, std::milli>(now).count());
  return 1;
}

// host.pump([ms]): the host's "process messages", nested in whatever called
// it: dispatches the thread's messages and runs due host.after functions for
// ms milliseconds (default 0: what is ready now). Returns the number of
// messages dispatched. A quit request ends it at once and is kept for the
// outer loop.
int HostPump(lua_State* L) {
  const lua_Integer ms = luaL_optinteger(L, 1, 0);
  luaL_argcheck(L, ms >= 0 && ms <= 0x7FFFFFFF, 1, "milliseconds out of range");
  if (hostWindow == nullptr) return luaL_error(L, "host.pump: the host has no window");
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
  lua_Integer dispatched = 0;
  MSG message;
  for (;;) {
    while (!endRequested && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(message.wParam));  // the outer loop's to take
        lua_pushinteger(L, dispatched);
        return 1;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
      RunDueHostTimers();
      ++dispatched;
    }
    RunDueHostTimers();
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (endRequested || left <= 0) break;
    // Woken by the next message, or by this timer once the time is up.
    if (SetTimer(hostWindow, kPumpTimerId, static_cast<UINT>(left), nullptr) == 0) break;
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got <= 0) {
      if (got == 0) PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
    RunDueHostTimers();
    if (!(message.message == WM_TIMER && message.wParam == kPumpTimerId)) ++dispatched;
  }
  KillTimer(hostWindow, kPumpTimerId);
  lua_pushinteger(L, dispatched);
  return 1;
}

const luaL_Reg kHostFunctions[] = {
    {"quit", HostQuit},
    {"after", HostAfter},
    {"clock", HostClock},
    {nullptr, nullptr},
};

}  // namespace

bool OpenHostLibrary(lua_State* L) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass = {};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = HostWndProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kWindowClass;
  RegisterClassExW(&windowClass);
  hostWindow = CreateWindowExW(0, kWindowClass, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               instance, nullptr);
  if (hostWindow == nullptr) {
    ReportError("cannot create the host's message window");
    UnregisterClassW(kWindowClass, instance);
    return false;
  }
  hostState = L;
  WatchVirtualClock(hostWindow, kClockMessage, -1);
  return true;
}

void PublishHostTable(lua_State* L) {
  lua_newtable(L);
  lua_rawsetp(L, LUA_REGISTRYINDEX, &kPendingKey);
  luaL_newlib(L, kHostFunctions);
  lua_pushboolean(L, VirtualTimeEnabled());
  lua_setfield(L, -2, "virtual");
  lua_setglobal(L, "host");
}

void PublishNestedPump(lua_State* L) {
  lua_getglobal(L, "host");
  lua_pushcfunction(L, HostPump);
  lua_setfield(L, -2, "pump");
  lua_pop(L, 1);
}

bool SetTimeLimit(unsigned ms) {
  limitMs.store(ms);
  if (hostWindow == nullptr) return false;
  // A window timer would wait for at least USER_TIMER_MINIMUM, and for the
  // messages due with it: the clock stops at the limit itself.
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      Clock::now().time_since_epoch());
  if (WatchVirtualClock(hostWindow, kClockMessage, now.count() + ms)) return true;
  return SetTimer(hostWindow, kLimitTimerId, ms, LimitTimerProc) != 0;
}

void ReportTimeLimit() {
  if (limitReported.exchange(true)) return;
  char text[96];
  std::snprintf(text, sizeof text, "the time limit of %u ms has passed", limitMs.load());
  ReportError(text);
}

void RunDueHostTimers() {
  if (dueTimes.empty() || runEnded) return;
  const Clock::time_point now = Clock::now();
  // One at a time: a function may call host.after and add entries.
  while (!dueTimes.empty() && dueTimes.begin()->first <= now) {
    const UINT_PTR id = dueTimes.begin()->second;
    dueTimes.erase(dueTimes.begin());
    RunAfterFunction(id);
  }
}

HWND HostWindow() { return hostWindow; }

bool HostTimersPending() { return afterPending > 0; }

bool TakeLoopEnd(LoopResult& result) {
  if (!endRequested) return false;
  endRequested = false;
  result = requestedEnd;
  return true;
}

void CloseHostLibrary() {
  if (hostWindow != nullptr) {
    WatchVirtualClock(nullptr, 0, -1);
    DestroyWindow(hostWindow);  // kills the window's timers with it
    UnregisterClassW(kWindowClass, GetModuleHandleW(nullptr));
    hostWindow = nullptr;
  }
  hostState = nullptr;
  dueTimes.clear();
  afterPending = 0;
}
