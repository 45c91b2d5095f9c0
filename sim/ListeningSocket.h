// A socket file that the event loop serves: bound at construction, every pending connection
// handed to the owner once it starts serving, the file removed at destruction.
#pragma once

#include <functional>
#include <string>

#include "sim/EventLoop.h"
#include "sim/UnixSocket.h"

namespace sim {

class ListeningSocket {
public:
    using AcceptHandler = std::function<void(Fd connection)>;

    ListeningSocket(EventLoop& loop, std::string path);
    ~ListeningSocket();
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;

    bool Valid() const { return m_listen.Valid(); }
    const std::string& Path() const { return m_path; }

    // Starts accepting; separate from construction so that the owner is whole before the
    // first connection reaches it.
    void Serve(AcceptHandler onAccept);

private:
    EventLoop& m_loop;
    std::string m_path;
    Fd m_listen;
    AcceptHandler m_onAccept;
};

} // namespace sim
