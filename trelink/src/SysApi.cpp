/*
 * Builds the table of function pointers that Sys() hands to every transport, filled with
 * captureless lambdas that forward straight to the real system calls. Table() keeps one
 * process-wide copy built on first use. Tests overwrite entries in that copy, and ResetSys()
 * assigns a freshly built real table back over it.
 */
#include "SysApi.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace trelink {

namespace {

SysApi RealSys()
{
    SysApi api{};
    api.open = [](const char* path, int flags) { return ::open(path, flags); };
    api.close = [](int fd) { return ::close(fd); };
    api.read = [](int fd, void* buf, size_t len) { return ::read(fd, buf, len); };
    api.write = [](int fd, const void* buf, size_t len) { return ::write(fd, buf, len); };
    // The casts adapt the table's fixed parameter types (unsigned long count, unsigned address
    // length) to the platform's nfds_t and socklen_t.
    api.poll = [](struct pollfd* fds, unsigned long count, int timeoutMs) {
        return ::poll(fds, static_cast<nfds_t>(count), timeoutMs);
    };
    api.tcgetattr = [](int fd, struct termios* tio) { return ::tcgetattr(fd, tio); };
    api.tcsetattr = [](int fd, int when, const struct termios* tio) { return ::tcsetattr(fd, when, tio); };
    api.tcflush = [](int fd, int queue) { return ::tcflush(fd, queue); };
    api.ioctlInt = [](int fd, unsigned long request, int* arg) { return ::ioctl(fd, request, arg); };
    api.ioctlNone = [](int fd, unsigned long request) { return ::ioctl(fd, request); };
    api.ioctlPtr = [](int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); };
    api.socket = [](int domain, int type, int protocol) { return ::socket(domain, type, protocol); };
    api.connect = [](int fd, const struct sockaddr* addr, unsigned addrLen) {
        return ::connect(fd, addr, static_cast<socklen_t>(addrLen));
    };
    api.send = [](int fd, const void* buf, size_t len, int flags) { return ::send(fd, buf, len, flags); };
    api.recv = [](int fd, void* buf, size_t len, int flags) { return ::recv(fd, buf, len, flags); };
    api.eventfd = [](unsigned initial, int flags) { return ::eventfd(initial, flags); };
    return api;
}

SysApi& Table()
{
    // A function-local static is initialised once, on the first call, so the table exists before
    // any transport uses it, whatever the order of static initialisation.
    static SysApi table = RealSys();
    return table;
}

} // namespace

SysApi& Sys() { return Table(); }

void ResetSys() { Table() = RealSys(); }

} // namespace trelink
