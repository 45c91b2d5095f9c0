/*
 * Wraps POSIX Unix-domain stream sockets. Fd owns a descriptor and closes it on destruction or
 * Reset. The listen and accept helpers give non-blocking close-on-exec descriptors, the client
 * connect gives a blocking one, and WriteAll keeps going through partial sends.
 */
#include "sim/UnixSocket.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace sim {

Fd& Fd::operator=(Fd&& other) noexcept
{
    if (this != &other)
        Reset(other.Release());
    return *this;
}

int Fd::Release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void Fd::Reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

void SetNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL, 0);
    // If the flags cannot be read, the descriptor is left as it is.
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

namespace {

bool FillAddress(const std::string& path, sockaddr_un& addr)
{
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // sun_path is short (108 bytes); a longer path cannot be bound at all.
    if (path.size() >= sizeof addr.sun_path)
        return false;
    // Copies the terminating NUL too; the size check leaves room for it.
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

} // namespace

Fd ListenUnix(const std::string& path)
{
    sockaddr_un addr{};
    if (!FillAddress(path, addr))
        return {};
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.Valid())
        return {};
    ::unlink(path.c_str());
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return {};
    if (::listen(fd.Get(), 16) != 0)
        return {};
    return fd;
}

Fd AcceptUnix(int listenFd)
{
    Fd fd(::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    return fd;
}

Fd ConnectUnix(const std::string& path)
{
    sockaddr_un addr{};
    if (!FillAddress(path, addr))
        return {};
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid())
        return {};
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return {};
    return fd;
}

bool WriteAll(int fd, const void* data, std::size_t len)
{
    const auto* p = static_cast<const char*>(data);
    while (len > 0) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE signal.
        const ssize_t n = ::send(fd, p, len, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace sim
