// Running script code under a traceback handler and reporting its errors the
// way the stock interpreter does.
#pragma once

#include <lua.hpp>

// Calls the function below nargs arguments on top of the stack in protected
// mode, with a traceback added to errors. Results are dropped. On an error the
// message and traceback go to standard error and false is returned; the stack
// is left without the function and its arguments either way. `where` names
// the call in a test's reasons ("in the main chunk").
bool CallReportingErrors(lua_State* L, int nargs, const char* where);

// Writes "tamoipc-host: MESSAGE" and a newline to standard error; in a test's
// process, the message is also one of its reasons for failing.
void ReportError(const char* message);
