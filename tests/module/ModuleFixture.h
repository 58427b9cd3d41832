// Shared pieces of the request-path tests: Lua states in which
// `require "TamoIPC"` runs the module entry linked into the test, over the fake
// channel; and a fixture that drives the host's message loop.
#ifndef TAMO_TESTS_MODULE_MODULEFIXTURE_H
#define TAMO_TESTS_MODULE_MODULEFIXTURE_H

#include <windows.h>

#include "ipc/IPCManager.h"
#include "tests/ipc/FakeChannel.h"
#include "tests/support/WarningLog.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A state with the standard libraries, TamoIPC in package.preload, and a global
// show(v) that gives a canonical text of any value (tables with sorted keys).
class ScriptState {
 public:
  ScriptState();
  ~ScriptState();
  ScriptState(const ScriptState&) = delete;
  ScriptState& operator=(const ScriptState&) = delete;

  // Closes the state (finalizers run, the module detaches); safe to repeat.
  void Close();
  lua_State* L() const { return L_; }
  // Runs a chunk on the main thread; "" when it ran, else its error message.
  std::string Run(const std::string& code);
  // show() of the value of a Lua expression; "error: <message>" on failure.
  std::string Show(const std::string& expression);
  // The state's warnings, as a host that shows them gets them.
  WarningLog& Warnings() { return warnings_; }

 private:
  WarningLog warnings_;
  lua_State* L_;
};

// The collector's modes of the Lua built against, by the names
// collectgarbage takes (5.4 adds generational collection).
std::vector<std::string> CollectorModes();
// Switches s's collector to `mode`, one of CollectorModes(); "" when it did
// (on 5.3 there is nothing to switch).
std::string UseCollectorMode(ScriptState& s, const std::string& mode);

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  static IPCManager& Manager() { return IPCManager::Instance(); }
  // A new state that has loaded the module.
  ScriptState& Load();
  // Runs the host loop until done() holds, waiting for the thread's messages
  // between rounds (bounded); true when done() holds.
  bool Pump(const std::function<bool()>& done);
  // Dispatches what is ready now.
  void Drain();
  // Lets the fake channel deliver a packet for `id` and pumps until the host
  // thread has fetched it (and so dispatched it: both happen in one tick).
  bool Respond(int id, const std::string& bytes);
  // Packets the fake channel has handed out so far, given back or not.
  static int PacketsHandedOut();
  // Makes the request's deadline pass now and the manager's timer fire, and
  // runs the loop once.
  void FireTimeout(int id);
  // Id the fake channel returned for the last send, while it counts ids from 1
  // (no ids scripted with SetNextSendIds).
  static int LastId() { return FakeChannel::GetStats().sends; }
  std::vector<std::string> DebugOutput();

  std::vector<std::unique_ptr<ScriptState>> states;
  int quits = 0;

 private:
  static void Capture(const char* text, void* context);
  std::mutex outputMutex_;
  std::vector<std::string> output_;
};

#endif
