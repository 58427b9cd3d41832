// A random driver over scripts built from the operations a script can do to
// request objects: create, request, __gc (directly or from a finalizer),
// metatable edits, collect, the answers and time-outs, and the state's exit.
// It runs for a fixed time (TAMO_RANDOM_SCRIPT_MS, default 1500 ms; seed from
// TAMO_RANDOM_SCRIPT_SEED, else the clock) and checks that every request gets
// at most one outcome; the sanitizer builds check that nothing touches freed
// memory or leaks.
#include "tests/module/ModuleFixture.h"

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// Callbacks count the outcomes of each request by name: the answer is the
// request's name as JSON, a time-out is for the object's last request.
const char kPrelude[] = R"(
  objs, last, count, serial = {}, {}, {}, 0
  local function outcome(name) if name then count[name] = (count[name] or 0) + 1 end end
  function respond(self) local ok, name = pcall(self.GetData, self) outcome(ok and name or nil) end
  function timeout(self) outcome(last[self]) end
  function make(k)
    local o = IPC.CreateObject()
    o.OnResponse, o.OnTimeout = respond, timeout
    objs[k] = o
    mt = mt or getmetatable(o)
    gc, index = gc or mt.__gc, index or mt.__index
  end
  function send(k)
    local o = objs[k]
    if o == nil then return end
    serial = serial + 1
    local name = 'q' .. serial
    if pcall(o.Request, o, name) then last[o] = name end
  end
  function release(k) local o = objs[k] if o then pcall(function() getmetatable(o).__gc(o) end) end end
  function total() local n = 0 for _, c in pairs(count) do n = n + c end return n end
  function check()
    for name, n in pairs(count) do assert(n == 1, name .. ' had ' .. n .. ' outcomes') end
  end
)";

// Lua snippets; %d is an object slot.
const char* const kOperations[] = {
    "make(%d)",
    "send(%d)",
    "send(%d)",
    "release(%d)",
    "objs[%d] = nil",
    "setmetatable({}, {__gc = function() release(%d) end})",
    "mt.__gc = nil -- %d",
    "mt.__gc = function(u) gc(u) end -- %d",
    "mt.__gc = function() end -- %d",
    "mt.__gc = gc -- %d",
    "mt.__index = function(u, k) return index(u, k) end -- %d",
    "mt.__index = index -- %d",
    "mt.GetType = function() return 'other' end -- %d",
    "if objs[%d] then debug.setmetatable(objs[%d], nil) end",
    "collectgarbage()",
    "collectgarbage('step') -- %d",
    "collectgarbage('stop') -- %d",
    "collectgarbage('restart') -- %d",
};

int EnvInt(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}

class RandomScriptTest : public ModuleTest {};

TEST_F(RandomScriptTest, EveryRequestGetsAtMostOneOutcome) {
  const auto budget = std::chrono::milliseconds(EnvInt("TAMO_RANDOM_SCRIPT_MS", 1500));
  const unsigned seed = static_cast<unsigned>(
      EnvInt("TAMO_RANDOM_SCRIPT_SEED", static_cast<int>(std::chrono::steady_clock::now().time_since_epoch().count())));
  SCOPED_TRACE("TAMO_RANDOM_SCRIPT_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  const auto pick = [&random](size_t n) { return static_cast<size_t>(random() % n); };
  const auto end = std::chrono::steady_clock::now() + budget;
  int scripts = 0;
  long outcomes = 0;
  while (std::chrono::steady_clock::now() < end) {
    ScriptState& s = Load();
    ASSERT_EQ(s.Run(kPrelude), "");
    for (int step = 0; step < 150; ++step) {
      const size_t choice = pick(sizeof kOperations / sizeof kOperations[0] + 3);
      const int slot = static_cast<int>(pick(6)) + 1;
      if (choice < sizeof kOperations / sizeof kOperations[0]) {
        char code[256];
        std::snprintf(code, sizeof code, kOperations[choice], slot, slot);
        // A finalizer's error surfaces where the collector ran: not a fault.
        s.Run(code);
        continue;
      }
      const auto& sent = FakeChannel::GetStats().sent;
      if (sent.empty()) continue;
      const FakeChannel::SentRequest request = sent[pick(sent.size())];
      if (choice % 3 == 0 && Manager().IsPending(request.id)) {
        FireTimeout(request.id);
      } else {
        const std::string name = request.data.c_str();  // up to the name's zero byte
        // Now and then an answer of 4 KiB, which steps the collector.
        const std::string answer = "\"" + name + "\"" + std::string(pick(4) == 0 ? 4096 : 0, ' ');
        ASSERT_TRUE(Respond(request.id, answer));
      }
    }
    ASSERT_EQ(s.Run("collectgarbage('restart') check()"), "");
    outcomes += std::stol(s.Show("total()"));
    states.clear();  // the exit
    FakeChannel::Reset();
    ++scripts;
  }
  EXPECT_GT(outcomes, 0);  // the scripts do reach their callbacks
  std::printf("%d random scripts, %ld outcomes\n", scripts, outcomes);
}

}  // namespace
