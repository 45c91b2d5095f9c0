// DIR/control.sock: the device-setup view of the simulated PC (present devices of a setup
// class, disable and enable, arrival and removal events, DFU-capable functions) and the
// tests' TEST requests. The line protocol is in sim/protocol/SimWire.h; the TEST requests
// are in sim/TestCommands.h.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "sim/EventLoop.h"
#include "sim/ListeningSocket.h"
#include "sim/UnixSocket.h"
#include "sim/UsbPresence.h"

namespace sim {

class ControlServer {
public:
    // `test` answers a TEST request (the text after "TEST "), final line included.
    using TestHandler = std::function<std::string(const std::string& request)>;

    ControlServer(EventLoop& loop, UsbPresence& usb, std::string path, TestHandler test);
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    bool Listening() const { return m_listener.Valid(); }

    // Answers one request line (without its '\n'); the answer ends with its final line.
    std::string Answer(const std::string& line);

private:
    struct Client {
        Fd fd;
        std::string in;
        std::string out;
        bool watching = false;
    };

    void OnAccept(Fd fd);
    void OnClient(int fd, short revents);
    void Queue(Client& client, const std::string& text);
    void Flush(Client& client);
    void Drop(int fd);
    void OnPresence(const UsbFunction& function, bool arrived);

    EventLoop& m_loop;
    UsbPresence& m_usb;
    TestHandler m_test;
    std::map<int, Client> m_clients;
    int m_observer = 0;
    ListeningSocket m_listener; // last: it is created after everything it serves
};

} // namespace sim
