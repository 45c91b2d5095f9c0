// Where this program's executable is, and finding other programs.
#pragma once

#include <string>

namespace platform {

// Absolute path of the running executable; "" when it cannot be told.
std::string ExecutablePath();

// True when `path` names the running executable. A name without '/' is looked up in $PATH
// the way a shell would.
bool IsRunningExecutable(const std::string& path);

// The first executable file `name` in $PATH; "" when none.
std::string FindInPath(const std::string& name);

} // namespace platform
