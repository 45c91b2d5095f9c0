#include "platform/AppDataFolder.h"

#include <cstdlib>

namespace platform {

std::string AppDataFolder()
{
    // The XDG rules ignore a relative $XDG_DATA_HOME.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/')
        return xdg;
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
        return std::string(home) + "/.local/share";
    return {};
}

} // namespace platform
