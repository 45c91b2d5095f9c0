// The program's command line as one text, the way the dialog framework hands it over: the
// program path first (quoted when it holds a blank), then the arguments separated by blanks.
#pragma once

#include <string>

namespace platform {

// Builds the command line from main's arguments (main calls this once).
void SetCommandLine(int argc, const char* const* argv);
// Sets it directly (tests).
void SetCommandLine(std::wstring commandLine);
std::wstring GetCommandLine();

} // namespace platform
