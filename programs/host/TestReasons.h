// The side of a script run as a test (tamoipc-host --test runs each script in
// a process of its own): why it failed, one line each, written at once into
// the file its runner gave it, so that the lines survive however the process
// ends. The runner prints them after the script's "not ok" line.
#pragma once

// Opens the runner's file (InheritedFile's name); false when it is not one.
bool OpenTestReasons(const char* name);
bool TestReasonsOpen();

// Records a failure: each line of `text` up to a line "stack traceback:" is
// one reason line. Allocates nothing and never throws; callable from any
// thread.
void AddTestReason(const char* text);
bool TestFailed();

