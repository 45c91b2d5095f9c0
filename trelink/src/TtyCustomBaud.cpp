/*
 * Sets an arbitrary tty speed through the termios2 ioctls and reads it back to confirm it.
 */
#include "TtyCustomBaud.h"

#include "SysApi.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>

namespace trelink {

bool SetCustomBaud(int fd, std::uint32_t baud)
{
    if (baud == 0)
        return false;
    termios2 tio{};
    if (Sys().ioctlPtr(fd, TCGETS2, &tio) != 0)
        return false;
    // Input speed bits sit IBSHIFT above output; both become BOTHER so c_ispeed/c_ospeed apply.
    tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ispeed = baud;
    tio.c_ospeed = baud;
    if (Sys().ioctlPtr(fd, TCSETS2, &tio) != 0)
        return false;
    termios2 check{};
    return Sys().ioctlPtr(fd, TCGETS2, &check) == 0 && check.c_ospeed == baud;
}

} // namespace trelink
