// Rates outside the termios table (Linux termios2, BOTHER). Kept apart because the kernel's
// termios2 header cannot share a translation unit with <termios.h>.
#pragma once

#include <cstdint>

namespace trelink {

// Sets input and output speed of the tty to `baud`; false when the driver refuses.
bool SetCustomBaud(int fd, std::uint32_t baud);

} // namespace trelink
