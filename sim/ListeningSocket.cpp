/*
 * Ties a bound Unix socket to the event loop. The destructor stops watching before closing, and it
 * unlinks the path only when binding succeeded.
 */
#include "sim/ListeningSocket.h"

#include <poll.h>
#include <unistd.h>

namespace sim {

ListeningSocket::ListeningSocket(EventLoop& loop, std::string path)
    : m_loop(loop), m_path(std::move(path)), m_listen(ListenUnix(m_path))
{
}

ListeningSocket::~ListeningSocket()
{
    if (m_listen.Valid()) {
        m_loop.Unwatch(m_listen.Get());
        m_listen.Reset();
        ::unlink(m_path.c_str());
    }
}

void ListeningSocket::Serve(AcceptHandler onAccept)
{
    if (!m_listen.Valid())
        return;
    m_onAccept = std::move(onAccept);
    m_loop.Watch(m_listen.Get(), POLLIN, [this](short) {
        // Accepts until AcceptUnix returns an invalid descriptor, so one readiness event drains
        // every pending connection.
        for (;;) {
            Fd fd = AcceptUnix(m_listen.Get());
            if (!fd.Valid())
                return;
            m_onAccept(std::move(fd));
        }
    });
}

} // namespace sim
