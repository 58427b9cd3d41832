// IPC.Call: the request in sequential form. A coroutine yields in the call and
// is resumed from the message loop with the outcome; the pending call keeps its
// request object and coroutine alive; a coroutine that moved on is not resumed.
#include "tests/module/ModuleFixture.h"

#include <string>
#include <vector>

namespace {

// Calls IPC.Call(args) in a new coroutine that the script keeps no reference
// to, and stores what it returns in results[key] as {n = count, ...}.
std::string CallInCoroutine(const std::string& key, const std::string& args) {
  return "coroutine.wrap(function() results['" + key + "'] = table.pack(IPC.Call(" + args +
         ")) end)()";
}

}  // namespace

TEST_F(ModuleTest, CallResumesTheCoroutineWithTheAnswer) {
  struct Case {
    const char* args;
    const char* answer;   // response bytes
    const char* results;  // show() of what IPC.Call returned
  };
  const Case cases[] = {
      {"'ping', 1", "{\"pong\":[1,2]}", "{1={\"pong\"={1=1,2=2}},\"n\"=1}"},
      {"'name'", "\"text\"", "{1=\"text\",\"n\"=1}"},
      {"'empty', {}", "", "{\"n\"=1}"},
      {"'notjson', true", "this is not JSON", "{\"n\"=1}"},
  };
  ScriptState& s = Load();
  ASSERT_EQ(s.Run("results = {}"), "");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ASSERT_EQ(s.Run(CallInCoroutine("r", c.args)), "");
    ++n;
    ASSERT_EQ(FakeChannel::GetStats().sends, n);
    EXPECT_EQ(s.Show("results.r"), "nil");  // suspended until the outcome
    ASSERT_TRUE(Respond(LastId(), c.answer));
    EXPECT_EQ(s.Show("results.r"), c.results);
    ASSERT_EQ(s.Run("results.r = nil"), "");
  }
  const std::vector<FakeChannel::SentRequest> sent = FakeChannel::GetStats().sent;
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].data, std::string("ping\0" "1\0", 7));
  EXPECT_EQ(sent[1].data, std::string("name\0", 5));
  EXPECT_EQ(sent[2].data, std::string("empty\0{ }\0", 10));
  EXPECT_EQ(sent[3].data, std::string("notjson\0true\0", 13));
  EXPECT_TRUE(DebugOutput().empty());
}

TEST_F(ModuleTest, CallTimesOutOrIsNotSent) {
  ScriptState& s = Load();
  ASSERT_EQ(s.Run("results = {}; " + CallInCoroutine("late", "'late'")), "");
  const int id = LastId();
  FireTimeout(id);
  EXPECT_EQ(s.Show("results.late"), "{2=\"timeout\",\"n\"=2}");
  EXPECT_FALSE(Manager().IsPending(id));

  // A refused send returns at once, without yielding.
  FakeChannel::SetNextSendIds({0});
  ASSERT_EQ(s.Run(R"(
    co = coroutine.create(function() return IPC.Call("refused", { 1 }) end)
    results.refused = table.pack(coroutine.resume(co))
    results.status = coroutine.status(co)
  )"), "");
  EXPECT_EQ(s.Show("results.refused"), "{1=true,3=\"not sent\",\"n\"=3}");
  EXPECT_EQ(s.Show("results.status"), "\"dead\"");
  EXPECT_TRUE(DebugOutput().empty());
}

// Argument errors are raised before anything is sent; outside a yieldable
// coroutine the call is refused as well. The sanitizer build checks for leaks.
TEST_F(ModuleTest, CallArgumentErrorsSendNothing) {
  struct Case {
    bool inCoroutine;  // else on the main thread
    const char* code;  // must raise
    const char* message;
  };
  const Case cases[] = {
      {false, "IPC.Call('q')", "bad argument #1 to 'Call' (IPC.Call must run inside a coroutine)"},
      {false, "IPC.Call({})", "bad argument #1 to 'Call' (IPC.Call must run inside a coroutine)"},
      {true, "table.sort({ 1, 2 }, function() IPC.Call('q') end)",
       "bad argument #1 to 'Call' (IPC.Call cannot yield here)"},
      {true, "string.gsub('a', 'a', function() IPC.Call('q', 1) end)",
       "bad argument #1 to 'Call' (IPC.Call cannot yield here)"},
      {true, "IPC.Call({})", "bad argument #1 to 'Call' (string expected, got table)"},
      {true, "IPC.Call()", "bad argument #1 to 'Call' (string expected, got no value)"},
      {true, "IPC.Call('q', print)", "bad argument #2 to 'Call' (value or table expected, got function)"},
  };
  ScriptState& s = Load();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const std::string protectedCall = std::string("pcall(function() ") + c.code + " end)";
    const std::string run = c.inCoroutine
                                ? "coroutine.wrap(function() return " + protectedCall + " end)()"
                                : protectedCall;
    EXPECT_EQ(s.Run("local ok, message = " + run + "; assert(not ok); error(message, 0)"),
              std::string("test:1: ") + c.message);
    EXPECT_EQ(FakeChannel::GetStats().sends, 0);
  }
  EXPECT_TRUE(DebugOutput().empty());
}

// Neither the request object nor the coroutine needs a reference from the
// script while the call is pending; after the outcome both can be collected.
// So in each of the collector's modes (5.4 adds generational collection).
TEST_F(ModuleTest, PendingCallKeepsRequestAndCoroutineAlive) {
  for (const std::string& mode : CollectorModes()) {
    SCOPED_TRACE(mode);
    ScriptState& s = Load();
    ASSERT_EQ(UseCollectorMode(s, mode), "");
    ASSERT_EQ(s.Run(R"(
      results = {}
      local co = coroutine.create(function() results.r = table.pack(IPC.Call("q")) end)
      assert(coroutine.resume(co))
      weak = setmetatable({ co }, { __mode = "v" })
      co = nil
      collectgarbage()
      collectgarbage()
      for i = 1, 10000 do local garbage = { i } end
      assert(weak[1] ~= nil, "coroutine kept")
    )"), "");
    const int id = LastId();
    EXPECT_TRUE(Manager().IsPending(id));
    ASSERT_TRUE(Respond(id, "42"));
    EXPECT_EQ(s.Show("results.r"), "{1=42,\"n\"=1}");
    ASSERT_EQ(s.Run("collectgarbage(); collectgarbage(); assert(weak[1] == nil, 'coroutine freed')"), "");
    states.clear();
  }
}

// A coroutine resumed by other means gets that resume's values from IPC.Call;
// the call's later outcome is dropped with a report, and the coroutine is not
// resumed again, whether it is dead, suspended elsewhere, or in a newer call.
TEST_F(ModuleTest, CallOutcomeForACoroutineThatMovedOnIsDropped) {
  ScriptState& s = Load();
  ASSERT_EQ(s.Run(R"(
    log = {}
    local function record(...) log[#log + 1] = table.pack(...) end
    dead = coroutine.create(function() record("dead", IPC.Call("a")) end)
    elsewhere = coroutine.create(function() record("elsewhere", IPC.Call("b")); coroutine.yield(); record("never") end)
    newer = coroutine.create(function() record("newer", IPC.Call("c")); record("second", IPC.Call("d")) end)
    for _, co in ipairs({ dead, elsewhere, newer }) do assert(coroutine.resume(co)) end
    for _, co in ipairs({ dead, elsewhere, newer }) do assert(coroutine.resume(co, 7, "by hand")) end
  )"), "");
  EXPECT_EQ(s.Show("log"),
            "{1={1=\"dead\",2=7,3=\"by hand\",\"n\"=3},2={1=\"elsewhere\",2=7,3=\"by hand\",\"n\"=3},"
            "3={1=\"newer\",2=7,3=\"by hand\",\"n\"=3}}");
  ASSERT_EQ(FakeChannel::GetStats().sends, 4);
  ASSERT_TRUE(Respond(1, "1"));
  FireTimeout(2);
  ASSERT_TRUE(Respond(3, "3"));
  EXPECT_EQ(DebugOutput(), (std::vector<std::string>{
                               "IPC.Call(\"a\"): response dropped, the coroutine is dead",
                               "IPC.Call(\"b\"): timeout dropped, the coroutine was resumed by other means",
                               "IPC.Call(\"c\"): response dropped, the coroutine was resumed by other means",
                           }));
  EXPECT_EQ(s.Show("{coroutine.status(dead), coroutine.status(elsewhere), coroutine.status(newer), #log}"),
            "{1=\"dead\",2=\"suspended\",3=\"suspended\",4=3}");
  // The newer call is still the coroutine's own.
  ASSERT_TRUE(Respond(4, "\"four\""));
  EXPECT_EQ(s.Show("{log[4], coroutine.status(newer)}"), "{1={1=\"second\",2=\"four\",\"n\"=2},2=\"dead\"}");
}

// An error in the resumed coroutine is reported as a callback error is, and
// the message loop goes on.
TEST_F(ModuleTest, ErrorInTheResumedCoroutineIsReported) {
  ScriptState& s = Load();
  ASSERT_EQ(s.Run(R"(
    coroutine.wrap(function() IPC.Call("a"); error("failed after the call", 0) end)()
    coroutine.wrap(function() IPC.Call("b"); error({}) end)()
    coroutine.wrap(function() IPC.Call("c"); error("with position") end)()
    coroutine.wrap(function() after = IPC.Call("d") end)()
  )"), "");
  for (int id = 1; id <= 4; ++id) ASSERT_TRUE(Respond(id, "1"));
  EXPECT_EQ(DebugOutput(),
            (std::vector<std::string>{
                "failed after the call\nin the IPC.Call coroutine of request \"a\" (id 1)\nstack traceback:\n"
                "\t[C]: in function 'error'\n\ttest:2: in function <test:2>",
                "(error object is a table value)\nin the IPC.Call coroutine of request \"b\" (id 2)\n"
                "stack traceback:\n\t[C]: in function 'error'\n\ttest:3: in function <test:3>",
                "test:4: with position\nin the IPC.Call coroutine of request \"c\" (id 3)\nstack traceback:\n"
                "\t[C]: in function 'error'\n\ttest:4: in function <test:4>"}));
  EXPECT_EQ(s.Show("after"), "1");
}

// What the coroutine yields or returns once resumed with an outcome is
// discarded, and only that: its own frames below stay as they were, so later
// yields, resumes by hand and calls go on.
TEST_F(ModuleTest, AResumedCoroutineKeepsItsOwnStack) {
  ScriptState& s = Load();
  ASSERT_EQ(s.Run(R"(
    log = {}
    local function deeper(n, ...)
      local second = IPC.Call("second", n)
      local a, b = coroutine.yield("yielded", second, ...)
      return second, a, b
    end
    co = coroutine.create(function(first)
      local kept = { first }
      kept[2] = IPC.Call("first")
      kept[3], kept[4], kept[5] = deeper(kept[2], "x", "y")
      log[#log + 1] = table.concat(kept, " ")
      return "returned", "values"
    end)
    assert(coroutine.resume(co, "start"))
  )"), "");
  ASSERT_TRUE(Respond(1, "1"));  // on into the second call
  ASSERT_TRUE(Respond(2, "2"));  // on into the yield
  EXPECT_EQ(s.Show("{coroutine.status(co), log}"), "{1=\"suspended\",2={}}");
  EXPECT_EQ(s.Show("{coroutine.resume(co, 'a', 'b')}"), "{1=true,2=\"returned\",3=\"values\"}");
  EXPECT_EQ(s.Show("{coroutine.status(co), log}"), "{1=\"dead\",2={1=\"start 1 2 a b\"}}");
  const std::vector<FakeChannel::SentRequest> sent = FakeChannel::GetStats().sent;
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].data, std::string("second\0" "1\0", 9));
  EXPECT_TRUE(DebugOutput().empty());
}

#if LUA_VERSION_NUM >= 504
// A coroutine that the outcome's resume ends by an error has its pending
// to-be-closed variables closed with that error, as coroutine.close would;
// an error that a __close raises is reported after the coroutine's own.
TEST_F(ModuleTest, AnErrorAfterTheCallClosesTheCoroutinesPendingVariables) {
  ScriptState& s = Load();
  ASSERT_EQ(s.Run(R"(
    closed = {}
    local function closing(name, raise)
      return setmetatable({}, { __close = function(_, err)
        closed[#closed + 1] = name .. ": " .. tostring(err)
        if raise then error(raise, 0) end
      end })
    end
    coroutine.wrap(function()
      local outer <close> = closing("outer")
      local inner <close> = closing("inner")
      IPC.Call("a")
      error("failed after the call", 0)
    end)()
    coroutine.wrap(function()
      local raising <close> = closing("raising", "the close failed")
      IPC.Call("b")
      error("failed again", 0)
    end)()
    coroutine.wrap(function()
      local returning <close> = closing("returning")
      IPC.Call("c")
    end)()
  )"), "");
  for (int id = 1; id <= 3; ++id) ASSERT_TRUE(Respond(id, "1"));
  EXPECT_EQ(s.Show("closed"),
            "{1=\"inner: failed after the call\",2=\"outer: failed after the call\",3=\"raising: failed again\","
            "4=\"returning: nil\"}");
  EXPECT_EQ(DebugOutput(),
            (std::vector<std::string>{
                "failed after the call\nin the IPC.Call coroutine of request \"a\" (id 1)\nstack traceback:\n"
                "\t[C]: in function 'error'\n\ttest:13: in function <test:9>",
                "failed again\nin the IPC.Call coroutine of request \"b\" (id 2)\nstack traceback:\n"
                "\t[C]: in function 'error'\n\ttest:18: in function <test:15>",
                "the close failed\nin closing the variables of the IPC.Call coroutine of request \"b\" (id 2)\n"
                "stack traceback:"}));
}
#endif

// Several calls in flight at once, answered out of order; a flow of calls in a
// row, each sent from inside the previous outcome's delivery; a call from a
// coroutine started in an OnResponse callback; a call inside pcall.
TEST_F(ModuleTest, CallsComposeWithEachOtherAndWithCallbacks) {
  ScriptState& s = Load();
  ASSERT_EQ(s.Run(R"(
    got = {}
    for _, name in ipairs({ "x", "y", "z" }) do
      coroutine.wrap(function() got[name] = IPC.Call(name) end)()
    end
  )"), "");
  ASSERT_TRUE(Respond(3, "\"for z\""));
  ASSERT_TRUE(Respond(1, "\"for x\""));
  ASSERT_TRUE(Respond(2, "\"for y\""));
  EXPECT_EQ(s.Show("got"), "{\"x\"=\"for x\",\"y\"=\"for y\",\"z\"=\"for z\"}");

  ASSERT_EQ(s.Run(R"(
    flow = {}
    coroutine.wrap(function()
      local a = IPC.Call("first")
      local b = IPC.Call("second", a + 1)
      local c, err = IPC.Call("third", b + 1)
      flow = { a, b, c, err }
    end)()
  )"), "");
  ASSERT_TRUE(Respond(4, "1"));
  ASSERT_TRUE(Respond(5, "2"));
  FireTimeout(6);
  EXPECT_EQ(s.Show("flow"), "{1=1,2=2,4=\"timeout\"}");
  const std::vector<FakeChannel::SentRequest> sent = FakeChannel::GetStats().sent;
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_EQ(sent[4].data, std::string("second\0" "2\0", 9));
  EXPECT_EQ(sent[5].data, std::string("third\0" "3\0", 8));

  ASSERT_EQ(s.Run(R"(
    r = IPC.CreateObject()
    r.OnResponse = function(self)
      coroutine.wrap(function() fromCallback = { self:GetData(), IPC.Call("inner") } end)()
    end
    assert(r:Request("outer"))
  )"), "");
  ASSERT_TRUE(Respond(7, "\"outer answer\""));
  EXPECT_EQ(s.Show("fromCallback"), "nil");
  ASSERT_TRUE(Respond(8, "\"inner answer\""));
  EXPECT_EQ(s.Show("fromCallback"), "{1=\"outer answer\",2=\"inner answer\"}");

  // Inside pcall, which yields across in Lua 5.3.
  ASSERT_EQ(s.Run("coroutine.wrap(function() wrapped = { pcall(IPC.Call, 'wrapped') } end)()"), "");
  ASSERT_TRUE(Respond(9, "[true]"));
  EXPECT_EQ(s.Show("wrapped"), "{1=true,2={1=true}}");
  EXPECT_TRUE(DebugOutput().empty());
}

// Closing the state with calls pending cancels them: nothing is resumed,
// nothing reported, and the sanitizer build finds nothing leaked.
TEST_F(ModuleTest, ClosingTheStateWithCallsPending) {
  ScriptState& s = Load();
  ASSERT_EQ(s.Run(R"(
    for i = 1, 3 do coroutine.wrap(function() IPC.Call("pending", i); resumed = true end)() end
  )"), "");
  ASSERT_EQ(FakeChannel::GetStats().sends, 3);
  for (int id = 1; id <= 3; ++id) EXPECT_TRUE(Manager().IsPending(id));
  s.Close();
  for (int id = 1; id <= 3; ++id) {
    EXPECT_FALSE(Manager().IsPending(id));
  }
  EXPECT_TRUE(DebugOutput().empty());
}
