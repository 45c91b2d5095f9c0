// A scripted handset on a pseudo-terminal: COM n is pointed at the terminal's slave side
// (TRELINK_COM<n>), and a thread on the master side answers each CR-terminated line the
// tool sends with whatever the test's handler returns. Optionally it babbles without end.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class PtyPeer {
public:
    using Handler = std::function<std::string(const std::string& line)>;

    PtyPeer(int com, Handler handler) : m_com(com), m_handler(std::move(handler))
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            return;
        const char* name = ::ptsname(m_master);
        if (name == nullptr)
            return;
        m_slavePath = name;
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        ::setenv(("TRELINK_COM" + std::to_string(com)).c_str(), m_slavePath.c_str(), 1);
        m_thread = std::thread([this] { Run(); });
    }

    ~PtyPeer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        ::unsetenv(("TRELINK_COM" + std::to_string(m_com)).c_str());
        if (m_master >= 0)
            ::close(m_master);
    }

    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    bool Ok() const { return m_thread.joinable(); }

    // Lines received so far (without their CR).
    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_lines;
    }

    // Bytes of this value are sent straight back as they arrive (a boot loader's echo).
    void EchoByte(int value)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_echo = value;
    }

    // While set, the peer sends `pattern` over and over, never a line end unless it has one.
    void Babble(std::string pattern)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_babble = std::move(pattern);
    }

private:
    void Run()
    {
        std::string partial;
        std::string out;
        while (!m_stop) {
            pollfd p{m_master, POLLIN, 0};
            ::poll(&p, 1, 2);
            if ((p.revents & POLLHUP) != 0 && (p.revents & POLLIN) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1)); // nobody has the line open
            char buf[512];
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            for (ssize_t i = 0; i < n; ++i) {
                {
                    std::lock_guard<std::mutex> hold(m_lock);
                    if (m_echo >= 0 && static_cast<unsigned char>(buf[i]) == m_echo) {
                        out.push_back(buf[i]);
                        continue;
                    }
                }
                if (buf[i] == '\r' || buf[i] == '\n') {
                    if (buf[i] == '\r') {
                        std::lock_guard<std::mutex> hold(m_lock);
                        m_lines.push_back(partial);
                        out += m_handler(partial);
                    }
                    partial.clear();
                } else {
                    partial.push_back(buf[i]);
                }
            }
            {
                std::lock_guard<std::mutex> hold(m_lock);
                if (!m_babble.empty() && out.size() < 4096)
                    out += m_babble;
            }
            if (!out.empty()) {
                const ssize_t w = ::write(m_master, out.data(), out.size());
                if (w > 0)
                    out.erase(0, static_cast<std::size_t>(w));
            }
        }
    }

    int m_com;
    Handler m_handler;
    int m_master = -1;
    std::string m_slavePath;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
    std::string m_babble;
    int m_echo = -1;
    std::thread m_thread;
};

} // namespace testing_support
