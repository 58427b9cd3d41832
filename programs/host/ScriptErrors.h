// Running script code under a traceback handler and reporting its errors the
// way the stock interpreter does.
#pragma once

#include <lua.hpp>

// Calls the function below nargs arguments on top of the stack in protected
// mode, with a traceback added to errors. Results are dropped. On an error the
// message and traceback go to standard error and false is returned; the stack
// is left without the function and its arguments either way.
bool CallReportingErrors(lua_State* L, int nargs);

// Writes "tamoipc-host: MESSAGE" and a newline to standard error.
void ReportError(const char* message);
