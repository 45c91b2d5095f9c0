/*
 * Wraps a non-blocking eventfd: Signal adds one to its counter, making it readable to poll, and
 * Drain reads the counter back to zero.
 */
#include "WakeFd.h"

#include "SysApi.h"

#include <cstdint>
#include <sys/eventfd.h>

namespace trelink {

CWakeFd::CWakeFd() : m_fd(Sys().eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

CWakeFd::~CWakeFd()
{
    if (m_fd >= 0)
        Sys().close(m_fd);
}

void CWakeFd::Signal()
{
    const std::uint64_t one = 1;
    (void)Sys().write(m_fd, &one, sizeof one);
}

void CWakeFd::Drain()
{
    std::uint64_t value = 0;
    (void)Sys().read(m_fd, &value, sizeof value);
}

} // namespace trelink
