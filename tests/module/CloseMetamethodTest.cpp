// The class's __close, called as Lua 5.4 calls it for a to-be-closed variable
// (the value, then the error object or nil), or by a script on either
// version: Abort for a live request object, nothing at all (no error, no
// result) for a released object, a foreign userdata or any other value.
#include "tests/module/ModuleFixture.h"

#include <string>
#include <vector>

namespace {

// r sends "q"; its callbacks note what reaches them in `got`.
const char kPrelude[] = R"(
  got = {}
  function note(what) got[#got + 1] = what end
  r = IPC.CreateObject()
  close = getmetatable(r).__close
  r.OnResponse = function(self) note('answer ' .. tostring(self:GetData())) end
  r.OnTimeout = function() note('timeout') end
  assert(r:Request('q'))
)";

struct Case {
  const char* name;
  const char* script;  // run after the prelude, before q's answer "1"
  bool pending;        // whether q is still pending after the script
  const char* got;     // show(got) once the answer has come
};

class CloseMetamethodTest : public ModuleTest {};

}  // namespace

TEST_F(CloseMetamethodTest, CancelsALiveObjectsRequestAndIgnoresEveryOtherValue) {
  const Case cases[] = {
      {"a pending object", "note(select('#', close(r)))", false, "{1=0}"},
      {"a pending object and the error that ends its scope",
       "note(select('#', close(r, 'the error')))", false, "{1=0}"},
      {"a pending object, through its own field", "r.__close(r)", false, "{}"},
      {"an object released by its __gc",
       "getmetatable(r).__gc(r) "
       "note(select(2, pcall(getmetatable(r).Abort, r))) note(select('#', close(r, 'the error')))",
       false, "{1=\"bad argument #1 to '?' (IPCRequest expected, got userdata)\",2=0}"},
      {"a foreign userdata given the class metatable",
       "local own = getmetatable(io.stdout) debug.setmetatable(io.stdout, getmetatable(r)) "
       "note(select('#', close(io.stdout, 'the error'))) debug.setmetatable(io.stdout, own)",
       true, "{1=0,2=\"answer 1\"}"},
      {"values that are not request objects",
       "close() close(nil, 'the error') close(1) close('q') close({}) close(setmetatable({}, { __close = close })) "
       "note(select('#', close(io.stdout)))",
       true, "{1=0,2=\"answer 1\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptState& s = Load();
    ASSERT_EQ(s.Run(kPrelude), "");
    const int id = LastId();
    ASSERT_EQ(s.Run(c.script), "");
    EXPECT_EQ(Manager().IsPending(id), c.pending);
    ASSERT_TRUE(Respond(id, "1"));
    EXPECT_EQ(s.Show("got"), c.got);
    states.clear();
    EXPECT_EQ(DebugOutput(), std::vector<std::string>{});
    FakeChannel::Reset();
  }
}

// As after Abort: the last answer stays, closing again changes nothing, and
// the object takes new requests, whose outcomes come as usual.
TEST_F(CloseMetamethodTest, TheObjectStaysUsableAfterItsClose) {
  ScriptState& s = Load();
  ASSERT_EQ(s.Run(kPrelude), "");
  ASSERT_TRUE(Respond(LastId(), "\"kept\""));
  ASSERT_EQ(s.Run("close(r) assert(r:Request('q')) close(r) close(r)"), "");
  const int closed = LastId();
  EXPECT_FALSE(Manager().IsPending(closed));
  ASSERT_TRUE(Respond(closed, "\"late\""));
  EXPECT_EQ(s.Show("r:GetData()"), "\"kept\"");
  ASSERT_EQ(s.Run("assert(r:Request('again'))"), "");
  ASSERT_TRUE(Respond(LastId(), "\"new\""));
  ASSERT_EQ(s.Run("assert(r:Request('slow'))"), "");
  FireTimeout(LastId());
  EXPECT_EQ(s.Show("got"), "{1=\"answer kept\",2=\"answer new\",3=\"timeout\"}");
}
