// The bytes a request sends, built in the reused payload buffers, against the
// slow path: the name, its zero byte, LuaJson::TryWriteThroughValue's text and
// its zero byte; a value that cannot be converted fails both with the same
// message and sends nothing. The values come from the lua_value fuzz corpus
// and from random bytes, read by a generator in Lua, one request after the
// other (large texts then small ones through the same buffers).
#include "codec/LuaJson.h"
#include "tests/module/ModuleFixture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using PayloadDifferentialTest = ModuleTest;

// reference:Request(name, value): the payload the slow path gives, or its
// argument error. The text lives outside the frames that the raise skips.
int ReferenceRequest(lua_State* L) {
  static std::string text;
  luaL_checkstring(L, 2);
  lua_settop(L, 3);
  LuaConversionError error;
  if (!LuaJson::TryWriteThroughValue(L, 3, text, error)) error.Raise(L);
  lua_pushvalue(L, 2);
  lua_pushlstring(L, "\0", 1);
  lua_pushlstring(L, text.data(), text.size());
  lua_concat(L, 3);
  if (!text.empty()) {
    lua_pushlstring(L, "\0", 1);
    lua_concat(L, 2);
  }
  return 1;
}

// generate(bytes): a Lua value read from the bytes (zeros once they run out).
const char kGenerator[] = R"(
local edges = { 0.1, -0.0, 1e300, 5e-324, 3e9, 2147483647.5, 1/0, -1/0, 0/0, 2^63, 2.0000004,
                math.maxinteger, math.mininteger, 2^31, -2^31 - 1, 1e-7, 0.9999995 }
function generate(bytes)
  local at = 0
  local function byte() at = at + 1; return bytes:byte(at) or 0 end
  local function word() local w = 0; for _ = 1, 8 do w = (w << 8) | byte() end; return w end
  local function edge() return edges[byte() % #edges + 1] end
  local function text() local t = {}; for i = 1, byte() % 8 do t[i] = string.char(byte()) end; return table.concat(t) end
  local function value(depth)
    local pick = byte() % 10
    if pick == 0 then return nil
    elseif pick == 1 then return byte() % 2 == 1
    elseif pick == 2 then return word()
    elseif pick == 3 then return (string.unpack("<d", string.pack("<i8", word())))
    elseif pick == 4 then return edge()
    elseif pick == 5 then return text()
    elseif pick == 6 then return byte() % 4 == 0 and print or (byte() - 128) / 8
    elseif depth < 6 then
      local t = {}
      for _ = 1, byte() % 10 do
        local kind, k = byte() % 6
        if kind <= 1 then k = 1 + byte() % 8
        elseif kind == 2 then k = text()
        elseif kind == 3 then k = edge()
        elseif kind == 4 then k = word() % 3000 - 1000
        else k = byte() % 2 == 0 end
        if k ~= k then k = "nan" end  -- NaN is no key
        t[k] = value(depth + 1)
      end
      if pick == 9 and byte() % 8 == 0 then t[#t + 1] = t end
      return t
    end
    return depth
  end
  return value(0)
end
deep = {}
do local t = deep; for _ = 1, 40 do t[1] = {}; t = t[1] end end
)";

std::vector<std::string> Inputs() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(TAMO_LUA_VALUE_CORPUS)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  std::vector<std::string> inputs;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    inputs.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::mt19937 rng(20261224u);
  for (int i = 0; i < 300; ++i) {
    std::string bytes(16 + rng() % 400, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    inputs.push_back(bytes);
  }
  return inputs;
}

TEST_F(PayloadDifferentialTest, SentBytesAreTheSlowPathsText) {
  ScriptState& s = Load();
  lua_State* L = s.L();
  ASSERT_EQ(s.Run(kGenerator), "");
  lua_newtable(L);
  lua_pushcfunction(L, ReferenceRequest);
  lua_setfield(L, -2, "Request");
  lua_setglobal(L, "reference");
  ASSERT_EQ(s.Run("r = IPC.CreateObject()"), "");
  // Each case sets v; then both paths run on one line, so that their
  // messages carry the same position.
  const std::vector<std::string> inputs = Inputs();
  // Over the buffer's kept capacity and back, a cycle, too deep, a key too large.
  const char* const extra[] = {"v = { string.rep('x', 3 << 20) }", "v = { 1 }", "v = string.rep('\\0', 1 << 20)",
                               "v = {}; v.self = v", "v = deep", "v = { [5000] = 1 }", "v = nil"};
  size_t extraAt = 0;
  int sends = FakeChannel::GetStats().sends;
  const int sendsBefore = sends;
  int failures = 0;
  for (size_t i = 0; i < inputs.size() + std::size(extra); ++i) {
    std::string setup;
    if (i < inputs.size()) {
      lua_pushlstring(L, inputs[i].data(), inputs[i].size());
      lua_setglobal(L, "input");
      setup = "v = generate(input)";
    } else {
      setup = extra[extraAt++];
    }
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << setup);
    ASSERT_EQ(s.Run(setup), "");
    ASSERT_EQ(s.Run("okRef, ref = pcall(function() return reference:Request('diff', v) end); "
                    "ok, sent = pcall(function() return r:Request('diff', v) end)"),
              "");
    const FakeChannel::Stats stats = FakeChannel::GetStats();
    if (s.Show("okRef") == "true") {
      ASSERT_EQ(s.Show("ok, sent"), "true");
      ASSERT_EQ(stats.sends, ++sends);
      lua_getglobal(L, "ref");
      size_t length = 0;
      const char* expected = lua_tolstring(L, -1, &length);
      EXPECT_EQ(stats.sent.back().data, std::string(expected, length));
      lua_pop(L, 1);
    } else {
      ++failures;
      EXPECT_EQ(s.Show("ok"), "false");
      EXPECT_EQ(s.Show("sent"), s.Show("ref"));
      EXPECT_EQ(stats.sends, sends);  // nothing sent
    }
    if (HasFailure()) return;
  }
  EXPECT_GT(failures, 10);
  EXPECT_GT(sends - sendsBefore, 200);
  ASSERT_EQ(s.Run("r:Abort()"), "");
}

}  // namespace
