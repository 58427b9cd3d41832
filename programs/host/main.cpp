// tamoipc-host [--peer HANDLER.lua [--virtual-time [--virtual-limit MS]]]
//              [--trace] SCRIPT [ARGS...]
// tamoipc-host --help | --version
//
// A small host application: a Lua state with the standard libraries, the
// `host` table, and `require "TamoIPC"` finding the module built next to this
// executable. It runs the script's main chunk, then the message loop on the
// same thread until the first quit request, and exits with that request's code.
// With --peer, kiv-peer's service runs on a thread of this process with the
// handler, over kivIPC's loopback endpoint; --virtual-time puts the process
// on the platform's virtual clock.
#include "luabind/LuaVersion.h"
#include "programs/common/FreedLargeBlocks.h"
#include "programs/host/ExecutablePath.h"
#include "programs/host/HostLibrary.h"
#include "programs/host/HostPlatform.h"
#include "programs/host/ModuleReports.h"
#include "programs/host/RealTimeWatchdog.h"
#include "programs/host/ScriptErrors.h"
#include "programs/host/TestReasons.h"
#include "programs/host/TestRunner.h"
#include "programs/peer/src/LoopbackPeer.h"
#include "ipc/PlatformClock.h"

#include <lua.hpp>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// What the protected set-up needs, as plain C values: a Lua error there skips
// its frames, so no C++ object that owns memory may live in them.
struct HostSetup {
  int argc;
  char** argv;
  const char* modulePattern;  // "<folder>/?.so;" or empty
};

// arg as the stock interpreter sets it: arg[0] the script, arg[1..] its
// arguments, arg[-1] the host program.
void SetArgTable(lua_State* L, int argc, char** argv) {
  lua_createtable(L, argc - 2, 2);
  for (int i = 0; i < argc; ++i) {
    lua_pushstring(L, argv[i]);
    lua_rawseti(L, -2, i - 1);
  }
  lua_setglobal(L, "arg");
}

// Puts the pattern first on package.cpath.
void PrependModuleFolder(lua_State* L, const char* pattern) {
  if (pattern[0] == '\0') return;
  lua_getglobal(L, "package");
  lua_pushstring(L, pattern);
  if (lua_getfield(L, -2, "cpath") == LUA_TSTRING) {
    lua_concat(L, 2);
  } else {
    lua_pop(L, 1);
  }
  lua_setfield(L, -2, "cpath");
  lua_pop(L, 1);
}

// The state's set-up, run protected (it may run out of memory).
int OpenState(lua_State* L) {
  const auto* setup = static_cast<const HostSetup*>(lua_touserdata(L, 1));
  luaL_openlibs(L);
  PrependModuleFolder(L, setup->modulePattern);
  PublishHostTable(L);
#ifdef TAMO_HOST_NESTED_PUMP
  PublishNestedPump(L);  // the test host's
#endif
  SetArgTable(L, setup->argc, setup->argv);
  return 0;
}

// Loads the script and pushes its arguments, run protected; leaves the chunk
// and its arguments, or raises the load error.
int LoadMainChunk(lua_State* L) {
  const auto* setup = static_cast<const HostSetup*>(lua_touserdata(L, 1));
  lua_settop(L, 0);
  if (luaL_loadfile(L, setup->argv[1]) != LUA_OK) return lua_error(L);
  luaL_checkstack(L, setup->argc, "too many arguments to the script");
  for (int i = 2; i < setup->argc; ++i) lua_pushstring(L, setup->argv[i]);
  return lua_gettop(L);
}

// Loads and runs the script with its arguments; false after an error report.
bool RunMainChunk(lua_State* L, HostSetup& setup) {
  lua_pushcfunction(L, LoadMainChunk);
  lua_pushlightuserdata(L, &setup);
  if (lua_pcall(L, 1, LUA_MULTRET, 0) != LUA_OK) {
    const char* message = lua_tostring(L, -1);
    ReportError(message != nullptr ? message : "(error object is not a string)");
    if (TestReasonsOpen()) AddTestReason("in the main chunk");
    lua_pop(L, 1);
    return false;
  }
  return CallReportingErrors(L, lua_gettop(L) - 1, "in the main chunk");
}

// The host's message loop until its end. `beforeWait`, when given, runs
// whenever the loop is about to wait for a message, and may end the loop
// there by returning true with its result.
LoopResult RunMessageLoop(const std::function<bool(LoopResult&)>& beforeWait = nullptr) {
  MSG message;
  LoopResult result{LoopEnd::Quit, 0};
  for (;;) {
    if (beforeWait && !PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE) && beforeWait(result)) {
      return result;
    }
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got < 0) return LoopResult{LoopEnd::Quit, 1};
    if (got == 0) {  // WM_QUIT: the end noted with it, if any
      if (TakeLoopEnd(result)) return result;
      return LoopResult{LoopEnd::Quit, static_cast<int>(message.wParam)};
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
    RunDueHostTimers();
    if (TakeLoopEnd(result)) return result;
  }
}

int FullCollection(lua_State* L) {
  lua_gc(L, LUA_GCCOLLECT, 0);
  return 0;
}

// A test collects its garbage once its main chunk has returned and again
// before its state closes: an object held by nothing whose request is
// pending is then cancelled, and reported, every time rather than at a
// random moment. A finalizer's error is one of the test's reasons.
void CollectGarbage(lua_State* L) {
  lua_pushcfunction(L, FullCollection);
  CallReportingErrors(L, 0, "in a finalizer");
}

// Whether the module has nothing pending: a request, an IPC.Call waiting. It
// asks the module's own IPC.Run(0), which answers "idle" exactly then (or
// "quit" when it took a quit request: `quitCode` is set and true returned).
// True when the script has not loaded the module.
bool ModuleIdle(lua_State* L, bool& quit, int& quitCode) {
  quit = false;
  if (!lua_checkstack(L, 4)) return false;
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  const bool loaded = lua_getfield(L, -1, "IPC") == LUA_TTABLE;
  if (!loaded) {
    lua_pop(L, 2);
    return true;
  }
  lua_getfield(L, -1, "Run");
  lua_replace(L, -3);
  lua_pop(L, 1);
  lua_pushinteger(L, 0);
  if (lua_pcall(L, 1, 2, 0) != LUA_OK) {
    const char* message = lua_tostring(L, -1);
    ReportError(message != nullptr ? message : "IPC.Run(0) failed");
    lua_pop(L, 1);
    return true;  // no way to know: the test ends, with the report among its reasons
  }
  const char* outcome = lua_tostring(L, -2);
  const bool idle = outcome != nullptr && std::strcmp(outcome, "idle") == 0;
  if (outcome != nullptr && std::strcmp(outcome, "quit") == 0) {
    quit = true;
    quitCode = static_cast<int>(lua_tointeger(L, -1));
  }
  lua_pop(L, 2);
  return idle || quit;
}

// A test's message loop: as RunMessageLoop, and it also ends, with
// NothingLeft, once nothing is left to happen: no message waiting, no
// host.after function, nothing due at the in-process peer and nothing
// pending in the module. That holds in real time too, where no clock can
// tell that everything waits.
LoopResult RunTestLoop(lua_State* L, const std::function<bool()>& peerQuiet) {
  if (LoopResult result{LoopEnd::Quit, 0}; TakeLoopEnd(result)) return result;
  return RunMessageLoop([&](LoopResult& result) {
    if (HostTimersPending() || !peerQuiet()) return false;
    bool quit = false;
    int code = 0;
    const bool idle = ModuleIdle(L, quit, code);
    if (TakeLoopEnd(result)) return true;
    if (!idle) return false;
    result = quit ? LoopResult{LoopEnd::Quit, code} : LoopResult{LoopEnd::NothingLeft, 0};
    return true;
  });
}

// The pattern that finds modules next to the executable; empty when its folder
// is unknown.
std::string ModulePattern() {
  const std::string folder = ExecutableDirectory();
  if (folder.empty()) return std::string();
#ifdef _WIN32
  return folder + PathSeparator() + "?.dll;";
#else
  std::string pattern = folder + PathSeparator() + "?.so;";
#ifdef TAMO_INSTALLED_MODULE_DIR
  // Installed, the module lives apart from the programs, under the same prefix.
  pattern += folder + PathSeparator() + TAMO_INSTALLED_MODULE_DIR + PathSeparator() + "?.so;";
#endif
  return pattern;
#endif
}

constexpr const char* kUsage =
    "usage: tamoipc-host [--peer HANDLER.lua [--virtual-time [--virtual-limit MS]]]\n"
    "                    [--trace] SCRIPT [ARGS...]\n"
    "       tamoipc-host --test [--peer HANDLER.lua] [--virtual-limit MS] [--trace]\n"
    "                    SCRIPT...\n"
    "       tamoipc-host --help | --version\n";

// The watchdog of --virtual-limit MS ends the run after MS ms of real time
// and this much more: time for the start, and for an end at the limit.
constexpr long long kWatchdogGraceMs = 1000;

// A test's time limit unless --virtual-limit says otherwise: virtual ms, or
// real ms where there is no virtual time.
constexpr long long kTestLimitMs = 60000;

struct HostOptions {
  bool test = false;                    // --test: the runner
  const char* testReasons = nullptr;    // --test-reasons: one test's process
  const char* peerHandler = nullptr;
  bool virtualTime = false;
  long long virtualLimitMs = -1;
  bool trace = false;
  int script = 0;  // index of the script in argv
};

int UsageError(const char* text, const char* option) {
  std::fprintf(stderr, "tamoipc-host: ");
  std::fprintf(stderr, text, option);
  std::fprintf(stderr, "\n%s", kUsage);
  return 2;
}

// Options come before the script; what follows it is the script's own. -1 when
// the program should go on with the script, else its exit code.
int HandleOptions(int argc, char** argv, HostOptions& options) {
  int i = 1;
  for (; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      std::fputs(kUsage, stdout);
      std::fputs(
          "Runs the Lua " LUA_VERSION_MAJOR "." LUA_VERSION_MINOR
          " SCRIPT with ARGS in arg and the TamoIPC module on package.cpath,\n"
          "then the message loop until host.quit([code]); its code is the exit code.\n"
          "  --peer HANDLER.lua  serve the channel in this process, as kiv-peer HANDLER.lua\n"
          "                      would, over the loopback endpoint (no socket, no kiv-peer)\n"
          "  --virtual-time      with --peer: time is virtual; it stands still while anything\n"
          "                      runs and jumps to the next deadline when all waits; when\n"
          "                      nothing is left to happen, end with exit code 4\n"
          "  --virtual-limit MS  with --virtual-time: end with exit code 3 at MS virtual ms,\n"
          "                      or after MS ms + 1 s of real time; with --test: each\n"
          "                      test's limit (default 60000)\n"
          "  --trace             one line per request event on standard error\n"
          "  --test              run each SCRIPT as a test, in a process of its own, in\n"
          "                      virtual time with --peer where there is one; TAP on\n"
          "                      standard output; exit code 0 when all passed, else 1\n",
          stdout);
      return 0;
    }
    if (std::strcmp(arg, "--version") == 0) {
      std::printf("tamoipc-host %s\n", TAMO_VERSION);
      return 0;
    }
    if (std::strcmp(arg, "--test") == 0) {
      options.test = true;
    } else if (std::strcmp(arg, "--test-reasons") == 0) {
      // What the runner gives each test's process: the file for its reasons.
      if (++i == argc) return UsageError("'%s' needs a file", arg);
      options.testReasons = argv[i];
    } else if (std::strcmp(arg, "--peer") == 0) {
      if (++i == argc) return UsageError("'%s' needs a handler script", arg);
      options.peerHandler = argv[i];
    } else if (std::strcmp(arg, "--virtual-time") == 0) {
      options.virtualTime = true;
    } else if (std::strcmp(arg, "--virtual-limit") == 0) {
      if (++i == argc) return UsageError("'%s' needs a number of milliseconds", arg);
      char* end = nullptr;
      const long long ms = std::strtoll(argv[i], &end, 10);
      if (end == argv[i] || *end != '\0' || ms < 0 || ms > 0x7FFFFFFF) {
        return UsageError("bad number of milliseconds '%s'", argv[i]);
      }
      options.virtualLimitMs = ms;
    } else if (std::strcmp(arg, "--trace") == 0) {
      options.trace = true;
    } else if (arg[0] == '-' && arg[1] != '\0') {
      return UsageError("unknown option '%s'", arg);
    } else {
      break;
    }
  }
  if (i == argc) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const bool testing = options.test || options.testReasons != nullptr;
  if (options.test && options.testReasons != nullptr) {
    return UsageError("'%s' is for the test runner's own use", "--test-reasons");
  }
  if (testing && options.virtualTime) {
    return UsageError("'%s' is implied by --test where there is virtual time", "--virtual-time");
  }
  if (options.virtualTime && options.peerHandler == nullptr) {
    return UsageError("'%s' needs --peer", "--virtual-time");
  }
  if (options.virtualLimitMs >= 0 && !options.virtualTime && !testing) {
    return UsageError("'%s' needs --virtual-time", "--virtual-limit");
  }
  options.script = i;
  return -1;
}

// Milliseconds of the platform's clock, on which the handler's delays run.
int64_t PlatformNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             PlatformClock::now().time_since_epoch())
      .count();
}

// The process's exit code for the loop's end; a stall is reported here.
int ExitCodeOf(const LoopResult& result) {
  if (result.end == LoopEnd::NothingLeft) {
    char text[80];
    std::snprintf(text, sizeof text, "nothing left to happen at %lld ms (virtual)",
                  static_cast<long long>(PlatformNowMs()));
    ReportError(text);
  }
  return result.code;
}

// kiv-peer's service on a thread of its own, over the loopback endpoint.
class InProcessPeer {
 public:
  InProcessPeer() = default;
  ~InProcessPeer() { Stop(); }
  InProcessPeer(const InProcessPeer&) = delete;
  InProcessPeer& operator=(const InProcessPeer&) = delete;

  // False, with the reason on standard error, when the handler does not load.
  // quietNotice, when given, runs on the peer's thread each time it becomes
  // quiet. Each handler error is printed and then given to errors.notify, if
  // set, on the peer's thread.
  bool Start(const char* handlerPath, void (*quietNotice)(void*) = nullptr,
             HandlerErrorReport errors = HandlerErrorReport()) {
    errors.prefix = "tamoipc-host --peer";
    std::string error;
    // The handler's os.exit must not run exit(), whose static destructors
    // would free what the host's thread is using.
    if (!handler_.UseExitAtOnce()) {
      ReportError("cannot create the handler's Lua state");
      return false;
    }
    if (!handler_.Load(handlerPath, error)) {
      ReportError(error.c_str());
      return false;
    }
    if (!SetEnvironment("KIV_IPC_ENDPOINT", "loopback:") || KivLoopbackListen() == 0) {
      ReportError("cannot open the loopback endpoint");
      return false;
    }
    service_.NotifyQuiet(quietNotice, nullptr);
    service_.ReportErrors(errors);
    void* slot = ReserveVirtualTurn();
    thread_ = std::thread([this, slot] {
      ClaimVirtualTurn(slot);
      service_.Run();
      LeaveVirtualTime();
    });
    return true;
  }
  // Nothing is due at the peer: no answer waits for its time or to be sent.
  bool Quiet() const { return service_.Quiet(); }
  // After the module has closed its channel: the service ends.
  void Stop() {
    if (!thread_.joinable()) return;
    KivLoopbackStopListening();
    LeaveVirtualTime();  // the thread takes its last turns while this one waits
    thread_.join();
  }

 private:
  LuaHandler handler_;
  LoopbackPeer service_{handler_, PlatformNowMs};
  std::thread thread_;
};

// A test's loop looks again once the peer has become quiet: the peer's last
// act (a late answer written, a disconnect) may come after the host's loop
// last looked.
std::atomic<HWND> quietWakeWindow{nullptr};

void WakeTestLoop(void*) {
  if (HWND window = quietWakeWindow.load()) PostMessageW(window, WM_NULL, 0, 0);
}

// A handler's error is one of a test's reasons: it raised, or returned what
// it cannot send.
void NoteHandlerError(void*, const std::string& line) { AddTestReason(line.c_str()); }

// A warning that reports an error, as 5.4 reports a finalizer's ("Lua
// warning: error in __gc (...)"), is one of a test's reasons, as 5.3's raised
// finalizer error is; a script's own warn() text is not.
void NoteErrorWarning(const char* line) {
  static const char kErrorWarning[] = "Lua warning: error in ";
  if (std::strncmp(line, kErrorWarning, sizeof kErrorWarning - 1) == 0) AddTestReason(line);
}

// --test: every script after the options is a test, run by a process of its own
// (tamoipc-host --test-reasons FILE ... SCRIPT) with the options given here.
int RunScriptsAsTests(const HostOptions& options, int argc, char** argv) {
  TestRunOptions run;
  run.scripts.assign(argv + options.script, argv + argc);
  if (options.peerHandler != nullptr) {
    run.childOptions.push_back("--peer");
    run.childOptions.push_back(options.peerHandler);
  }
  if (options.virtualLimitMs >= 0) {
    run.childOptions.push_back("--virtual-limit");
    run.childOptions.push_back(std::to_string(options.virtualLimitMs));
  }
  if (options.trace) run.childOptions.push_back("--trace");
  return RunTests(run);
}

// One test's process: its failures go to the runner's file, the module reports
// what it is silent about otherwise (a pending request whose object was
// collected), and the run has a time limit, in virtual time where there is one.
// False after a report when it cannot be set up.
bool PrepareTestProcess(HostOptions& options) {
  if (!OpenTestReasons(options.testReasons)) {
    ReportError("--test-reasons: not a file of the test runner's");
    return false;
  }
  ShowModuleReports(AddTestReason);
  SetShownWarningSink(NoteErrorWarning);
  if (!SetEnvironment("TAMOIPC_STRICT", "1")) {
    ReportError("cannot set TAMOIPC_STRICT");
    return false;
  }
  options.virtualTime = options.peerHandler != nullptr && VirtualTimeAvailable();
  if (options.virtualLimitMs < 0) options.virtualLimitMs = kTestLimitMs;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  KeepFreedLargeBlocks();  // before the peer's thread and the Lua state allocate
  HostOptions options;
  const int optionsCode = HandleOptions(argc, argv, options);
  if (optionsCode >= 0) return optionsCode;
  if (options.test) return RunScriptsAsTests(options, argc, argv);
  const bool testProcess = options.testReasons != nullptr;
  if (testProcess) {
    if (!PrepareTestProcess(options)) return 1;
  } else {
    ShowModuleReports();
  }
  // The script's view: argv[0] the host, then the script and its arguments.
  std::vector<char*> scriptArgv;
  scriptArgv.push_back(argv[0]);
  scriptArgv.insert(scriptArgv.end(), argv + options.script, argv + argc);
  argc = static_cast<int>(scriptArgv.size());
  argv = scriptArgv.data();
  if (options.trace && !SetEnvironment("TAMOIPC_TRACE", "1")) {
    ReportError("cannot set TAMOIPC_TRACE");
    return 1;
  }
  if (options.virtualTime) {
    std::string error;
    if (!EnableVirtualTime(error)) {
      ReportError(error.c_str());
      return 1;
    }
  }
  InProcessPeer peer;
  if (options.peerHandler != nullptr &&
      !peer.Start(options.peerHandler, testProcess ? WakeTestLoop : nullptr,
                  testProcess ? HandlerErrorReport{nullptr, NoteHandlerError, nullptr}
                              : HandlerErrorReport())) {
    return 1;
  }

  lua_State* L = luaL_newstate();
  if (L == nullptr) {
    ReportError("cannot create a Lua state: not enough memory");
    return 1;
  }
  ShowWarnings(L);  // a finalizer's error, in 5.4
  const std::string modulePattern = ModulePattern();
  HostSetup setup{argc, argv, modulePattern.c_str()};
  if (!OpenHostLibrary(L)) {
    lua_close(L);
    return 1;
  }
  RealTimeWatchdog watchdog;
  if (options.virtualLimitMs >= 0 &&
      (!SetTimeLimit(static_cast<unsigned>(options.virtualLimitMs)) ||
       !watchdog.Start(std::chrono::milliseconds(options.virtualLimitMs + kWatchdogGraceMs),
                       ReportTimeLimit, kLimitExitCode))) {
    ReportError("cannot set the time limit of --virtual-limit");
    CloseHostLibrary();
    lua_close(L);
    return 1;
  }
  lua_pushcfunction(L, OpenState);
  lua_pushlightuserdata(L, &setup);
  if (!CallReportingErrors(L, 1, "in the host's set-up")) {
    CloseHostLibrary();
    lua_close(L);
    return 1;
  }

  quietWakeWindow = HostWindow();
  int exitCode = 1;
  if (RunMainChunk(L, setup)) {
    if (testProcess) {
      CollectGarbage(L);
      RunTestLoop(L, [&peer] { return peer.Quiet(); });  // its failures are noted as they come
      CollectGarbage(L);
    } else {
      exitCode = ExitCodeOf(RunMessageLoop());
    }
  }

  quietWakeWindow = nullptr;
  CloseHostLibrary();
  lua_close(L);  // finalises request objects and unloads the module
  peer.Stop();
  if (testProcess) return TestFailed() ? 1 : 0;
  return exitCode;
}
