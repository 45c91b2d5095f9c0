// Unix-domain stream sockets for the simulator's three kinds of socket file.
#pragma once

#include <string>

namespace sim {

// Owns one file descriptor; closes it when destroyed.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : m_fd(other.Release()) {}
    Fd& operator=(Fd&& other) noexcept;
    ~Fd() { Reset(); }

    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    int Release();
    void Reset(int fd = -1);

private:
    int m_fd = -1;
};

// A listening socket bound to `path` (an old socket file there is replaced). Invalid Fd on
// failure. The descriptor is non-blocking and close-on-exec.
Fd ListenUnix(const std::string& path);

// Accepts one pending connection as a non-blocking descriptor; invalid Fd when none.
Fd AcceptUnix(int listenFd);

// A blocking client connection to `path`; invalid Fd on failure.
Fd ConnectUnix(const std::string& path);

void SetNonBlocking(int fd);

// Writes all of `len` bytes to a blocking descriptor; false when the peer has gone.
bool WriteAll(int fd, const void* data, std::size_t len);

} // namespace sim
