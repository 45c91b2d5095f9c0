// A scripted device on a serial socket (the simulator's serial wire format, so DTR changes
// travel too): COM n is pointed at it through TRELINK_COM<n>. It records every DTR change
// with the warped time it arrived, answers the relay's start pattern and single bytes as the
// test's script says, and can keep talking without end.
#pragma once

#include "platform/Clock.h"
#include "sim/protocol/SimWire.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// The listening thread accepts one connection at a time and serves it until the host closes it. A
// reopened port therefore gets a fresh Serve, with the DTR state, the rise count and the babbling
// flag reset, while the recorded changes and bytes carry on.
class SocketSerialPeer {
public:
    using Bytes = std::vector<std::uint8_t>;
    struct Script {
        Bytes onStart;                                  // sent at every 4th DTR rise (one start pattern)
        std::function<Bytes(std::uint8_t)> onByte;      // answer to each data byte (may be empty)
        bool babbleAfterStart = false;                  // then keeps sending without end
    };
    struct DtrChange {
        bool high;
        std::uint64_t at; // platform::NowMs()
    };

    SocketSerialPeer(int com, const std::string& dir, Script script) : m_com(com), m_script(std::move(script))
    {
        // The socket path depends on the COM number, so peers for different ports can share one
        // folder without clashing.
        m_path = dir + "/peer" + std::to_string(com) + ".sock";
        m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // addr is zero-filled and the copy stops one byte short of the end, so the path always
        // stays terminated; a path that is too long is cut short.
        std::strncpy(addr.sun_path, m_path.c_str(), sizeof addr.sun_path - 1);
        ::unlink(m_path.c_str());
        // bind fails if a file already exists at the path, which is why it is unlinked first. If
        // any step fails, the variable is never set and no thread starts, so Ok() returns false.
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(m_listen, 4) != 0)
            return;
        ::setenv(("TRELINK_COM" + std::to_string(com)).c_str(), m_path.c_str(), 1);
        m_thread = std::thread([this] { Run(); });
    }

    // The thread is joined before the variable is unset and the socket is closed and removed. Both
    // Run and Serve loop on m_stop, so the join ends within a poll interval once the flag is set.
    ~SocketSerialPeer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        ::unsetenv(("TRELINK_COM" + std::to_string(m_com)).c_str());
        if (m_listen >= 0)
            ::close(m_listen);
        ::unlink(m_path.c_str());
    }

    SocketSerialPeer(const SocketSerialPeer&) = delete;
    SocketSerialPeer& operator=(const SocketSerialPeer&) = delete;

    bool Ok() const { return m_thread.joinable(); }

    std::vector<DtrChange> DtrChanges() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_dtr;
    }
    Bytes Received() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_received;
    }

private:
    // Polls every 5 ms so that m_stop is noticed quickly even when nobody connects.
    void Run()
    {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 5) <= 0)
                continue;
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            Serve(fd);
            ::close(fd);
        }
    }

    // Wraps the payload in one wire frame and sends until every byte has gone. MSG_NOSIGNAL keeps
    // a host that has closed the socket from raising SIGPIPE; an error or closed socket just ends
    // the send.
    void Send(int fd, std::uint8_t type, const Bytes& payload, int flags = 0)
    {
        Bytes frame;
        simwire::AppendFrame(frame, type, payload.data(), payload.size());
        std::size_t done = 0;
        while (done < frame.size()) {
            const ssize_t n = ::send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL | flags);
            if (n <= 0)
                return;
            done += static_cast<std::size_t>(n);
        }
    }

    void Serve(int fd)
    {
        // The device's line state goes out first, with a payload of one zero byte.
        Send(fd, simwire::kSerialDeviceLines, {0});
        simwire::FrameReader reader;
        bool dtr = false;
        int rises = 0;
        bool babbling = false;
        while (!m_stop) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 1);
            if ((p.revents & POLLIN) != 0) {
                std::uint8_t buf[512];
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                // recv returns 0 when the host closes the socket, and a negative value on error;
                // both end the connection.
                if (n <= 0)
                    return; // the host closed the port
                reader.Feed(buf, static_cast<std::size_t>(n));
            } else if ((p.revents & (POLLHUP | POLLERR)) != 0) {
                return;
            }
            simwire::FrameReader::Frame frame;
            // Handles every complete frame fed in so far before sending babble or polling again.
            while (reader.Next(frame)) {
                if (frame.type == simwire::kSerialHostLines && !frame.payload.empty()) {
                    const bool high = (frame.payload[0] & simwire::kLineDtr) != 0;
                    {
                        std::lock_guard<std::mutex> hold(m_lock);
                        // Every host-lines frame is recorded, even when DTR did not change, so
                        // DtrChanges can hold repeated states.
                        m_dtr.push_back({high, platform::NowMs()});
                    }
                    // Only low-to-high changes count as rises, and every fourth rise completes a
                    // start pattern. For example, the eight changes low,high ×4 give rises 1 to 4,
                    // and the fourth one sends onStart.
                    if (high && !dtr && ++rises % 4 == 0) {
                        if (!m_script.onStart.empty())
                            Send(fd, simwire::kSerialData, m_script.onStart);
                        // Each completed pattern sets babbling from the script, so a script with
                        // babbleAfterStart false never babbles.
                        babbling = m_script.babbleAfterStart;
                    }
                    dtr = high;
                } else if (frame.type == simwire::kSerialData) {
                    // Each byte is recorded before the script answers it, and each non-empty
                    // answer goes out as its own frame.
                    for (std::uint8_t b : frame.payload) {
                        {
                            std::lock_guard<std::mutex> hold(m_lock);
                            m_received.push_back(b);
                        }
                        if (m_script.onByte) {
                            const Bytes answer = m_script.onByte(b);
                            if (!answer.empty())
                                Send(fd, simwire::kSerialData, answer);
                        }
                    }
                }
            }
            // While babbling, one byte is sent on each loop pass.
            if (babbling)
                Send(fd, simwire::kSerialData, {'x'}, MSG_DONTWAIT); // never blocks on a host that stopped reading
        }
    }

    int m_com;
    Script m_script;
    std::string m_path;
    int m_listen = -1;
    // Set by the destructor and read by the thread, so it is atomic.
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_lock;
    // m_dtr and m_received are written by the thread and read by the test through the getters,
    // always under m_lock.
    std::vector<DtrChange> m_dtr;
    Bytes m_received;
    std::thread m_thread;
};

} // namespace testing_support
