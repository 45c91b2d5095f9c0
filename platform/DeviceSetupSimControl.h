// A client connection to a simulator's control socket (DIR/control.sock): one request line,
// answer lines, one final "OK..." or "ERR..." line. Used by the simulator backends of the
// device-setup service and of the DFU transport.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Connects a stream socket to the Unix socket `path`; -1 on failure. Close-on-exec.
int ConnectUnixSocket(const std::string& path);

class SimControlConnection {
public:
    explicit SimControlConnection(const std::string& simDir);
    ~SimControlConnection();
    SimControlConnection(const SimControlConnection&) = delete;
    SimControlConnection& operator=(const SimControlConnection&) = delete;

    bool Ok() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }

    bool Send(const std::string& line);
    // Takes one buffered line (without its line end); false when no whole line is buffered.
    bool TakeLine(std::string& line);
    // Reads what has arrived, waiting up to timeoutMs real ms (-1: no limit): 1 read,
    // 0 nothing yet, -1 closed or failed.
    int Fill(int timeoutMs);
    bool ReadLine(std::string& line, int timeoutMs);
    // Sends `request` and collects the lines before the final one into `lines`.
    bool Request(const std::string& request, std::vector<std::string>& lines, std::string& final);

    // The simulator answers at once; this only bounds a hung peer (real time).
    static constexpr int kAnswerTimeoutMs = 10000;

private:
    int m_fd = -1;
    std::string m_pending;
};

} // namespace platform
