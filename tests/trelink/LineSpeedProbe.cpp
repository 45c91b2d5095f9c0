/*
 * Reads a tty's output speed with TCGETS2, and gives 0 when the ioctl fails.
 */
#include "LineSpeedProbe.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace trelinktest {

std::uint32_t LineSpeed(int fd)
{
    termios2 tio{};
    return ::ioctl(fd, TCGETS2, &tio) == 0 ? tio.c_ospeed : 0;
}

} // namespace trelinktest
