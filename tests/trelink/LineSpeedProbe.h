// The output speed of a tty in bits a second, read with termios2 (any rate, not only the
// termios table). For a pseudo-terminal master it is its slave's speed.
#pragma once

#include <cstdint>

namespace trelinktest {
std::uint32_t LineSpeed(int fd);
}
