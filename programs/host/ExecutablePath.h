// The folder that holds the running executable, so that the host finds the
// module built next to it whatever the current directory is.
#pragma once

#include <string>

// The executable's own path, in UTF-8; empty when unknown.
std::string ExecutableFile();

// The executable's folder without a trailing separator (on Windows in the ANSI
// code page, for package.cpath); empty when unknown.
std::string ExecutableDirectory();

// The platform's path separator as text: "\\" on Windows, "/" elsewhere.
const char* PathSeparator();
