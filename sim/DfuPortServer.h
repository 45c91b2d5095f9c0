// A DFU-capable USB function's socket, DIR/<name>.sock: USB control transfers and port
// resets in, their results out (frames of sim/protocol/SimWire.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "sim/DfuDevice.h"
#include "sim/EventLoop.h"
#include "sim/ListeningSocket.h"
#include "sim/UnixSocket.h"
#include "sim/protocol/SimWire.h"

namespace sim {

class DfuPortServer {
public:
    // `afterRequest` runs after every control transfer or reset has been answered (the
    // owner looks at the device's state there, e.g. for a restart request).
    DfuPortServer(EventLoop& loop, std::string path, CDfuDevice& device, std::function<void()> afterRequest,
                  std::function<void(const std::string&)> note = {});
    ~DfuPortServer(); // closes every connection (hosts see EOF) and removes the file
    DfuPortServer(const DfuPortServer&) = delete;
    DfuPortServer& operator=(const DfuPortServer&) = delete;

    bool Listening() const { return m_listener.Valid(); }

private:
    struct Client {
        Fd fd;
        simwire::FrameReader reader;
        std::vector<std::uint8_t> out;
    };

    void OnAccept(Fd fd);
    void OnClient(int fd, short revents);
    void Handle(Client& client, const simwire::FrameReader::Frame& frame);
    void Flush(int fd, Client& client);
    void Drop(int fd);

    EventLoop& m_loop;
    CDfuDevice& m_device;
    std::function<void()> m_afterRequest;
    std::function<void(const std::string&)> m_note; // what the host asked for, for the history
    std::map<int, Client> m_clients;
    ListeningSocket m_listener; // last: it is created after everything it serves
};

} // namespace sim
