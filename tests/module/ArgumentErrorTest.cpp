// Argument errors: raised before anything is cancelled or sent, so a pending
// request is left as it was; and a module entry that fails on a global IPC
// that is not a table. The sanitizer build checks that none of them leaks.
#include "tests/module/ModuleFixture.h"

#include <string>

TEST_F(ModuleTest, ArgumentErrorsLeaveThePendingRequestUntouched) {
  struct Case {
    const char* call;  // Lua, with the pending request object in r
    const char* message;
  };
  const Case cases[] = {
      {"r:Request({})", "bad argument #1 to 'Request' (string expected, got table)"},
      {"r:Request('x', print)", "bad argument #2 to 'Request' (value or table expected, got function)"},
      {"local t = {}; t.self = t; r:Request('x', t)", "bad argument #2 to 'Request' (table contains itself)"},
      {"local t = {}; for i = 1, 1000 do t = {t} end; r:Request('x', t)",
       "bad argument #2 to 'Request' (table nested too deeply (more than 512 levels))"},
      {"r:Request('x', {f = print})", "bad argument #4 to 'Request' (value or table expected, got function)"},
      {"r.Request('x')", "bad argument #1 to 'Request' (IPCRequest expected, got string)"},
      {"r.Abort('x')", "bad argument #1 to 'Abort' (IPCRequest expected, got string)"},
      {"r.GetData(5)", "bad argument #1 to 'GetData' (IPCRequest expected, got number)"},
  };
  ScriptState& s = Load();
  ASSERT_EQ(s.Run(R"(
    r = IPC.CreateObject()
    r.OnResponse = function(self) data = self:GetData() end
    assert(r:Request("pending"))
  )"), "");
  const int id = LastId();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    // The call sits on line 1 of the chunk "test".
    const std::string error = s.Run(std::string("local ok, message = pcall(function() ") +
                                    c.call + " end); assert(not ok); error(message, 0)");
    EXPECT_EQ(error, std::string("test:1: ") + c.message);
    EXPECT_EQ(FakeChannel::GetStats().sends, 1);
    EXPECT_TRUE(Manager().IsPending(id));
  }
  ASSERT_TRUE(Respond(id, "\"answer\""));
  EXPECT_EQ(s.Show("data"), "\"answer\"");
}

// The entry fails with Lua's indexing error before the class and the transport
// are set up; with a table in IPC a later load works.
TEST_F(ModuleTest, LoadFailsWhenGlobalIPCIsNotATable) {
  struct Case {
    const char* value;
    const char* type;
  };
  const Case cases[] = {{"5", "number"}, {"true", "boolean"}, {"'text'", "string"}, {"print", "function"}};
  states.push_back(std::make_unique<ScriptState>());
  ScriptState& s = *states.back();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string error = s.Run(std::string("IPC = ") + c.value + "; require 'TamoIPC'");
    EXPECT_EQ(error, std::string("attempt to index a ") + c.type + " value");
    // Nothing loaded, no class, no attachment, IPC as it was.
    EXPECT_EQ(s.Show("{package.loaded.TamoIPC, debug.getregistry().IPCRequest,"
                     " debug.getregistry()['TamoIPC.StateAttachment'], type(IPC)}"),
              std::string("{4=\"") + c.type + "\"}");
    EXPECT_EQ(FakeChannel::GetStats().creates, 0);
  }
  ASSERT_EQ(s.Run("IPC = {}; assert(require 'TamoIPC'); assert(IPC.CreateObject():Request('q'))"),
            "");
  EXPECT_EQ(FakeChannel::GetStats().creates, 1);
  EXPECT_EQ(Manager().GetAttachedStates(), 1);
}
