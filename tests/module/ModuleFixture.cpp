/*
 * Runs Lua code against the module over a fake channel and checks that everything is torn down
 * afterwards. Each state gets the module's entry through package.preload, so a plain require finds
 * it. Tests load states, send from Lua, then drive the thread's message loop until the reply or
 * timeout has been dispatched. Teardown closes the states first, because its checks on the shared
 * manager and channel hold only once none is attached.
 */
#include "tests/module/ModuleFixture.h"

#include "debug_output_sink.h"
#include "platform_test_hooks.h"
#include "tests/ipc/MessageWait.h"
#include "tests/module/FakeDestAppName.h"

extern "C" int luaopen_TamoIPC(lua_State* L);

namespace {

// Keys are shown like values, so {b=1, a='x'} gives {"a"="x","b"=1}. A table that contains itself
// would recurse until Lua raises an error.
const char kShow[] = R"(
function show(v)
  if type(v) == "string" then return string.format("%q", v) end
  if type(v) ~= "table" then return tostring(v) end
  local keys = {}
  for k in pairs(v) do keys[#keys + 1] = k end
  table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)
  local parts = {}
  for _, k in ipairs(keys) do parts[#parts + 1] = show(k) .. "=" .. show(v[k]) end
  return "{" .. table.concat(parts, ",") .. "}"
end
)";

// Rounds of Pump; each waits at most kRoundMs for a message, so a condition
// that never comes fails the test after about ten seconds.
constexpr int kPumpRounds = 100;
constexpr int kRoundMs = 100;

}  // namespace

ScriptState::ScriptState() : L_(luaL_newstate()) {
  luaL_openlibs(L_);
  warnings_.Attach(L_);
  luaL_getsubtable(L_, LUA_REGISTRYINDEX, LUA_PRELOAD_TABLE);
  lua_pushcfunction(L_, luaopen_TamoIPC);
  lua_setfield(L_, -2, "TamoIPC");
  lua_pop(L_, 1);
  const std::string error = Run(kShow);
  EXPECT_EQ(error, "");
}

// Closing in the destructor's body keeps warnings_ alive while lua_close runs finalizers that may
// still warn.
ScriptState::~ScriptState() { Close(); }

void ScriptState::Close() {
  if (L_ == nullptr) return;
  lua_close(L_);
  L_ = nullptr;
}

std::string ScriptState::Run(const std::string& code) {
  const int top = lua_gettop(L_);
  std::string error;
  if (luaL_loadbuffer(L_, code.data(), code.size(), "=test") != LUA_OK ||
      lua_pcall(L_, 0, 0, 0) != LUA_OK) {
    const char* message = lua_tostring(L_, -1);
    error = message != nullptr ? message : "(error object is not a string)";
  }
  // Drops the error message, already copied into error, so the caller's stack keeps its height.
  lua_settop(L_, top);
  return error;
}

std::string ScriptState::Show(const std::string& expression) {
  const int top = lua_gettop(L_);
  // The expression becomes an argument list and show takes one parameter: "ok, sent" shows only
  // ok.
  const std::string code = "return show(" + expression + ")";
  std::string result;
  if (luaL_loadbuffer(L_, code.data(), code.size(), "=test") != LUA_OK ||
      lua_pcall(L_, 0, 1, 0) != LUA_OK) {
    result = std::string("error: ") + lua_tostring(L_, -1);
  } else {
    result = lua_tostring(L_, -1);
  }
  lua_settop(L_, top);
  return result;
}

void ModuleTest::SetUp() {
  SetDebugOutputSink(Capture, this);
  FakeChannel::Reset();
  SetFakeDestAppName("dest-app");
}

void ModuleTest::TearDown() {
  // Newest first, as a host would close its extra interpreters.
  while (!states.empty()) states.pop_back();
  // The last state to close has torn the transport down.
  EXPECT_EQ(Manager().GetAttachedStates(), 0);
  EXPECT_EQ(Manager().GetWindow(), nullptr);
  EXPECT_EQ(Manager().GetChannel(), 0u);
  EXPECT_EQ(Manager().GetPendingCount(), 0u);
  EXPECT_FALSE(Manager().GetEventThread().IsStarted());
  const FakeChannel::Stats stats = FakeChannel::GetStats();
  // Only successful creates need a destroy: 3 creates with 1 failed require 2.
  EXPECT_EQ(stats.destroys, stats.creates - stats.failedCreates);
  EXPECT_EQ(stats.livePackets, 0);
  EXPECT_EQ(stats.unknownPacketsReturned, 0);
  Drain();
  // Capture writes through a raw pointer to this fixture, so the sink must go before the fixture
  // does.
  SetDebugOutputSink(nullptr, nullptr);
}

ScriptState& ModuleTest::Load() {
  // The vector may move its pointers as it grows, but the states stay put, so references returned
  // earlier remain valid.
  states.push_back(std::make_unique<ScriptState>());
  ScriptState& state = *states.back();
  EXPECT_EQ(state.Run("assert(require 'TamoIPC' == true)"), "");
  return state;
}

bool ModuleTest::Pump(const std::function<bool()>& done) {
  for (int round = 0; round < kPumpRounds; ++round) {
    // Dispatching comes before the check, since handlers run here are what can make done() true.
    Drain();
    if (done()) return true;
    WaitForMessages(kRoundMs);
  }
  return done();
}

void ModuleTest::Drain() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    // WM_QUIT is counted rather than obeyed, so messages queued behind it are still dispatched.
    if (msg.message == WM_QUIT) {
      ++quits;
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

bool ModuleTest::Respond(int id, const std::string& bytes) {
  const int handedOut = PacketsHandedOut();
  FakeChannel::QueuePacket(id, bytes);
  return Pump([&] { return PacketsHandedOut() > handedOut; });
}

int ModuleTest::PacketsHandedOut() {
  const FakeChannel::Stats stats = FakeChannel::GetStats();
  // Giving a packet back moves it from live to returned, so 2 + 1 becomes 3 + 0 and Respond's
  // comparison sees only new packets.
  return stats.packetsReturned + stats.livePackets;
}

void ModuleTest::FireTimeout(int id) {
  // The deadline must have passed before the timer fires, or the tick would find nothing due.
  Manager().MakeDue(id);
  ASSERT_TRUE(WinapiFireTimerNow(Manager().GetWindow(), IPC_TICK_TIMER_ID));
  Drain();
}

std::vector<std::string> ModuleTest::DebugOutput() {
  // Returns a copy made under the lock that Capture takes, so later output cannot change it.
  std::lock_guard<std::mutex> lock(outputMutex_);
  return output_;
}

void ModuleTest::Capture(const char* text, void* context) {
  auto* self = static_cast<ModuleTest*>(context);
  std::lock_guard<std::mutex> lock(self->outputMutex_);
  self->output_.emplace_back(text);
}

std::vector<std::string> CollectorModes() {
  if (LUA_VERSION_NUM >= 504) return {"incremental", "generational"};
  return {"incremental"};
}

std::string UseCollectorMode(ScriptState& s, const std::string& mode) {
  if (LUA_VERSION_NUM < 504) return "";  // 5.3's one mode, which collectgarbage does not name
  // The mode is pasted between single quotes and so must contain none; an unknown name comes back
  // as Lua's error text.
  return s.Run("collectgarbage('" + mode + "')");
}
