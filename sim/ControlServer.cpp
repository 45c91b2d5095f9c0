/*
 * Serves a line-based request protocol on a listening socket, answering from UsbPresence and an
 * optional test handler. Accepted connections live in m_clients, keyed by their raw descriptor,
 * and are watched on the EventLoop. OnClient reads bytes, splits complete lines and queues each
 * answer. Flush sends that answer without blocking and asks for POLLOUT only while output remains.
 * A connection that sends WATCH is no longer answered; instead it receives ARRIVAL and REMOVAL
 * lines from the presence observer registered in the constructor.
 */
#include "sim/ControlServer.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sim {

namespace {

// A request line longer than this is not a request; the client is dropped.
constexpr std::size_t kMaxRequest = 64 * 1024;

// The final "ERR" line covers any value the switch does not name.
std::string ResultLine(DeviceChange change)
{
    switch (change) {
    case DeviceChange::Done: return "OK\n";
    case DeviceChange::NeedsRestart: return "OK RESTART\n";
    case DeviceChange::NoDevice: return "ERR no such device\n";
    }
    return "ERR\n";
}

} // namespace

ControlServer::ControlServer(EventLoop& loop, UsbPresence& usb, std::string path, TestHandler test)
    : m_loop(loop), m_usb(usb), m_test(std::move(test)), m_listener(m_loop, std::move(path))
{
    m_listener.Serve([this](Fd fd) { OnAccept(std::move(fd)); });
    m_observer = m_usb.AddObserver([this](const UsbFunction& f, bool arrived) { OnPresence(f, arrived); });
}

// Removes the observer so presence events stop reaching this object, then takes every client off
// the loop before the map releases its entries.
ControlServer::~ControlServer()
{
    m_usb.RemoveObserver(m_observer);
    for (auto& [fd, client] : m_clients)
        m_loop.Unwatch(fd);
    m_clients.clear();
}

void ControlServer::OnAccept(Fd fd)
{
    const int raw = fd.Get();
    Client client;
    client.fd = std::move(fd);
    m_clients.emplace(raw, std::move(client));
    // The callback captures the raw descriptor, not the map entry, so after Drop its lookup finds
    // nothing and returns.
    m_loop.Watch(raw, POLLIN, [this, raw](short revents) { OnClient(raw, revents); });
}

void ControlServer::Drop(int fd)
{
    m_loop.Unwatch(fd);
    m_clients.erase(fd);
}

void ControlServer::Queue(Client& client, const std::string& text)
{
    client.out += text;
    Flush(client);
}

void ControlServer::Flush(Client& client)
{
    const int fd = client.fd.Get();
    while (!client.out.empty()) {
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE, and MSG_DONTWAIT keeps a full
        // socket buffer from blocking the loop. After a partial send the rest waits for the next
        // pass.
        const ssize_t n = ::send(fd, client.out.data(), client.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                // Output remains, so the loop is asked to report writability; OnClient then calls
                // Flush again.
                m_loop.SetEvents(fd, POLLIN | POLLOUT);
                return;
            }
            client.out.clear();
            return; // the next read sees the hang-up and drops the client
        }
        client.out.erase(0, static_cast<std::size_t>(n));
    }
    // Everything is sent, so interest goes back to POLLIN only; otherwise a writable socket would
    // wake the loop over and over.
    m_loop.SetEvents(fd, POLLIN);
}

void ControlServer::OnClient(int fd, short revents)
{
    auto it = m_clients.find(fd);
    if (it == m_clients.end())
        return;
    Client& client = it->second;
    if (revents & POLLOUT)
        Flush(client);
    if (!(revents & (POLLIN | POLLHUP | POLLERR)))
        return;
    char buf[4096];
    // One read per wake-up. Zero bytes means the peer closed, and any error other than EAGAIN or
    // EINTR also drops the client.
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n <= 0) {
        Drop(fd);
        return;
    }
    client.in.append(buf, static_cast<std::size_t>(n));
    std::size_t nl;
    // Complete lines are answered in order, with a trailing '\r' stripped, so "LIST Ports\r\n"
    // arrives as "LIST Ports". A partial line stays in `in` until the next read.
    while ((nl = client.in.find('\n')) != std::string::npos) {
        std::string line = client.in.substr(0, nl);
        client.in.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (client.watching)
            continue; // a watching connection only listens
        if (line == "WATCH") {
            client.watching = true;
            Queue(client, "OK\n");
            continue;
        }
        Queue(client, Answer(line));
        // The answer may have restarted a handset or closed sockets; the client may be gone.
        if (m_clients.find(fd) == m_clients.end())
            return;
    }
    // Only the unterminated remainder is measured here, so a client is dropped once it sends more
    // than 64 KiB without a newline.
    if (client.in.size() > kMaxRequest)
        Drop(fd);
}

std::string ControlServer::Answer(const std::string& line)
{
    // The verb is everything before the first space and the argument is the rest. "LIST a b" asks
    // for class "a b", while a bare "LIST" has no space and so an empty argument.
    const std::size_t space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string arg = space == std::string::npos ? std::string() : line.substr(space + 1);

    if (verb == "LIST") {
        if (arg.empty())
            return "ERR missing class\n";
        std::string out;
        for (const auto& f : m_usb.Visible(arg))
            out += "DEV " + f.instanceId + "\t" + (f.portName.empty() ? std::string("-") : f.portName) + "\n";
        return out + "OK\n";
    }
    if (verb == "DISABLE" || verb == "ENABLE") {
        if (arg.empty())
            return "ERR missing instance id\n";
        return ResultLine(verb == "DISABLE" ? m_usb.Disable(arg) : m_usb.Enable(arg));
    }
    if (verb == "DFU-LIST") {
        std::string out;
        for (const auto& f : m_usb.VisibleDfu())
            out += "DFUDEV " + f.dfuName + "\t" + f.vid + "\t" + f.pid + "\t" + f.dfuName + ".sock\n";
        return out + "OK\n";
    }
    if (verb == "TEST") {
        if (!m_test)
            return "ERR no test requests\n";
        return m_test(arg);
    }
    return "ERR unknown request\n";
}

void ControlServer::OnPresence(const UsbFunction& function, bool arrived)
{
    const std::string event = std::string(arrived ? "ARRIVAL " : "REMOVAL ") + function.instanceId + "\n";
    // Watchers are collected first and each is looked up again before queueing. This keeps the map
    // from being iterated while output is queued, and a client gone by then is skipped.
    std::vector<int> watchers;
    for (auto& [fd, client] : m_clients)
        if (client.watching)
            watchers.push_back(fd);
    for (int fd : watchers) {
        auto it = m_clients.find(fd);
        if (it != m_clients.end())
            Queue(it->second, event);
    }
}

} // namespace sim
