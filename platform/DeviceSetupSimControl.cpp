/*
 * Speaks the simulator's line protocol over a Unix stream socket. Send writes a request as one
 * line; Fill buffers the answer bytes and TakeLine splits them into lines. Request collects those
 * lines until a line starting with OK or ERR ends the answer, and any bytes after it stay buffered
 * for later reads.
 */
#include "platform/DeviceSetupSimControl.h"

#include "sim/protocol/SimWire.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

int ConnectUnixSocket(const std::string& path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A path that fills sun_path would leave no room for the terminating NUL, so it is refused.
    if (path.size() >= sizeof addr.sun_path)
        return -1;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

SimControlConnection::SimControlConnection(const std::string& simDir)
    : m_fd(ConnectUnixSocket(simDir + "/" + simwire::kControlSocket))
{
}

SimControlConnection::~SimControlConnection()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool SimControlConnection::Send(const std::string& line)
{
    const std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE, and short
        // writes loop until the whole line is sent.
        const ssize_t n = ::send(m_fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool SimControlConnection::TakeLine(std::string& line)
{
    const auto nl = m_pending.find('\n');
    if (nl == std::string::npos)
        return false;
    line = m_pending.substr(0, nl);
    // Strips a trailing CR, so CRLF and LF line endings read alike.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    m_pending.erase(0, nl + 1);
    return true;
}

int SimControlConnection::Fill(int timeoutMs)
{
    for (;;) {
        pollfd p{m_fd, POLLIN, 0};
        // Returns 1 after one recv has appended data, 0 on time-out and -1 on error. An orderly
        // close makes recv return 0, which is also reported as -1.
        const int r = ::poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            return 0;
        char buf[512];
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        m_pending.append(buf, static_cast<std::size_t>(n));
        return 1;
    }
}

bool SimControlConnection::ReadLine(std::string& line, int timeoutMs)
{
    // Each Fill restarts the time-out, so a peer that sends bytes slowly can keep the wait going
    // well past timeoutMs.
    while (!TakeLine(line))
        if (Fill(timeoutMs) <= 0)
            return false;
    return true;
}

bool SimControlConnection::Request(const std::string& request, std::vector<std::string>& lines, std::string& final)
{
    if (!Ok() || !Send(request))
        return false;
    std::string line;
    while (ReadLine(line, kAnswerTimeoutMs)) {
        // Lines before the final OK or ERR line are appended to lines, which is not cleared first.
        if (line == "OK" || line.rfind("OK ", 0) == 0 || line == "ERR" || line.rfind("ERR ", 0) == 0) {
            final = line;
            return true;
        }
        lines.push_back(line);
    }
    return false;
}

} // namespace platform
