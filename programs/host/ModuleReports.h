// The module's reports (its debugger output, OutputDebugStringA) on the host's
// standard error, as a script author running tamoipc-host expects to see them.
#pragma once

// Writes one report: the text, then a newline unless it ends with one, flushed
// at once (msvcrt buffers a redirected standard error fully).
void WriteModuleReport(const char* text);

// Shows every report of this process on standard error. Where the platform's
// debugger output is standard error already (the Linux stand-in), nothing
// changes unless `alsoNote` is given; on Windows the reports are taken in the
// process, as a debugger would take them. `alsoNote`, when given, is called
// with each report after it is written (a test's reasons).
void ShowModuleReports(void (*alsoNote)(const char* text) = nullptr);
