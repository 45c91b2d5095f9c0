// The per-user application-data folder: $XDG_DATA_HOME, else ~/.local/share.
#pragma once

#include <string>

namespace platform {

// Path of the folder (not created here); "" when neither $XDG_DATA_HOME nor $HOME is set.
std::string AppDataFolder();

} // namespace platform
