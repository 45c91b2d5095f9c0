// The one thin layer over the system calls of the serial transports (files, termios,
// sockets, polling). Every transport calls through Sys(), so a test can replace an entry
// to make a call fail (EINTR, EIO, a short write) without touching a real device.
#pragma once

#include <sys/types.h>

struct pollfd;
struct sockaddr;
struct termios;

namespace trelink {

struct SysApi {
    int (*open)(const char* path, int flags);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void* buf, size_t len);
    ssize_t (*write)(int fd, const void* buf, size_t len);
    int (*poll)(struct pollfd* fds, unsigned long count, int timeoutMs);
    int (*tcgetattr)(int fd, struct termios* tio);
    int (*tcsetattr)(int fd, int when, const struct termios* tio);
    int (*tcflush)(int fd, int queue);
    int (*ioctlInt)(int fd, unsigned long request, int* arg); // TIOCMGET/TIOCMBIS/TIOCMBIC
    int (*ioctlNone)(int fd, unsigned long request);          // TIOCEXCL
    int (*ioctlPtr)(int fd, unsigned long request, void* arg); // TCGETS2/TCSETS2
    int (*socket)(int domain, int type, int protocol);
    int (*connect)(int fd, const struct sockaddr* addr, unsigned addrLen);
    ssize_t (*send)(int fd, const void* buf, size_t len, int flags);
    ssize_t (*recv)(int fd, void* buf, size_t len, int flags);
    int (*eventfd)(unsigned initial, int flags);
};

// The table in use; starts with the real calls. Tests may overwrite entries while no
// transport is busy, and restore them with ResetSys().
SysApi& Sys();
void ResetSys();

} // namespace trelink
