/*
 * Carries DFU control transfers and resets between socket clients and a CDfuDevice. Each accepted
 * connection is keyed by its raw descriptor, watched on the EventLoop, and feeds its bytes into
 * its own simwire FrameReader. Handle passes every complete frame to the device and appends one
 * result frame, which is flushed at once. The afterRequest callback runs after each frame. The
 * optional note callback gets a short text for each request except status polls.
 */
#include "sim/DfuPortServer.h"

#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/Clock.h"

namespace sim {

DfuPortServer::DfuPortServer(EventLoop& loop, std::string path, CDfuDevice& device, std::function<void()> afterRequest,
                             std::function<void(const std::string&)> note)
    : m_loop(loop), m_device(device), m_afterRequest(std::move(afterRequest)), m_note(std::move(note)),
      m_listener(m_loop, std::move(path))
{
    m_listener.Serve([this](Fd fd) { OnAccept(std::move(fd)); });
}

DfuPortServer::~DfuPortServer()
{
    // Takes every client off the loop before the map releases its entries.
    for (auto& [fd, client] : m_clients)
        m_loop.Unwatch(fd);
    m_clients.clear();
}

void DfuPortServer::OnAccept(Fd fd)
{
    const int raw = fd.Get();
    Client client;
    client.fd = std::move(fd);
    m_clients.emplace(raw, std::move(client));
    m_loop.Watch(raw, POLLIN, [this, raw](short revents) { OnClient(raw, revents); });
}

void DfuPortServer::Drop(int fd)
{
    m_loop.Unwatch(fd);
    m_clients.erase(fd);
}

void DfuPortServer::OnClient(int fd, short revents)
{
    auto it = m_clients.find(fd);
    if (it == m_clients.end())
        return;
    // A writable wake-up first sends what an earlier Flush left behind.
    if (revents & POLLOUT)
        Flush(fd, it->second);
    if (!(revents & (POLLIN | POLLHUP | POLLERR)))
        return;
    std::uint8_t buf[16384];
    // One read per wake-up; zero bytes means the client closed, and hard errors drop it too.
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n <= 0) {
        Drop(fd);
        return;
    }
    it->second.reader.Feed(buf, static_cast<std::size_t>(n));
    simwire::FrameReader::Frame frame;
    // Each reply is flushed before afterRequest runs, so it leaves before the owner reacts. The
    // entry is then looked up again in case the callback changed m_clients.
    while (it->second.reader.Next(frame)) {
        Handle(it->second, frame);
        Flush(fd, it->second);
        // The owner may react to a reset by taking the function off the bus, which
        // destroys this server; that happens later, from the loop, never in here.
        if (m_afterRequest)
            m_afterRequest();
        it = m_clients.find(fd);
        if (it == m_clients.end())
            return;
    }
}

void DfuPortServer::Handle(Client& client, const simwire::FrameReader::Frame& frame)
{
    std::vector<std::uint8_t> payload;
    const std::uint64_t now = platform::NowMs();
    // Only kDfuControl and kDfuReset frames get an answer; frames of other types are consumed and
    // ignored.
    if (frame.type == simwire::kDfuControl) {
        // A frame shorter than the 8-byte setup packet is answered with kUsbErrorIo without
        // reaching the device.
        if (frame.payload.size() < 8) {
            simwire::PutU32(payload, static_cast<std::uint32_t>(simwire::kUsbErrorIo));
            simwire::AppendFrame(client.out, simwire::kDfuControlResult, payload.data(), payload.size());
            return;
        }
        simwire::ControlSetup setup;
        setup.bmRequestType = frame.payload[0];
        setup.bRequest = frame.payload[1];
        setup.wValue = simwire::GetU16(&frame.payload[2]);
        setup.wIndex = simwire::GetU16(&frame.payload[4]);
        setup.wLength = simwire::GetU16(&frame.payload[6]);
        // Bytes after the setup are the OUT data; when there are none, data is null and len is 0.
        const std::uint8_t* data = frame.payload.size() > 8 ? frame.payload.data() + 8 : nullptr;
        const std::size_t len = frame.payload.size() - 8;
        // Status polls are not worth a history entry; everything else is.
        if (m_note && !(setup.bmRequestType == 0xA1 && (setup.bRequest == dfu::kGetStatus || setup.bRequest == dfu::kGetState))) {
            char text[64];
            // For example, a first 1024-byte DNLOAD block is noted as "21 01 0000 0000 1024".
            std::snprintf(text, sizeof text, "%02X %02X %04X %04X %u", setup.bmRequestType, setup.bRequest, setup.wValue,
                          setup.wIndex, static_cast<unsigned>(len));
            m_note(text);
        }
        const CDfuDevice::Result r = m_device.Control(setup, data, len, now);
        // The result frame carries the 32-bit result (bytes moved, or a negative USB error cast to
        // unsigned), followed by any IN data.
        simwire::PutU32(payload, static_cast<std::uint32_t>(r.result));
        payload.insert(payload.end(), r.data.begin(), r.data.end());
        simwire::AppendFrame(client.out, simwire::kDfuControlResult, payload.data(), payload.size());
    } else if (frame.type == simwire::kDfuReset) {
        if (m_note)
            m_note("RESET");
        simwire::PutU32(payload, static_cast<std::uint32_t>(m_device.Reset(now)));
        simwire::AppendFrame(client.out, simwire::kDfuResetResult, payload.data(), payload.size());
    }
}

void DfuPortServer::Flush(int fd, Client& client)
{
    while (!client.out.empty()) {
        // POLLOUT is requested only while output remains, and a hard send error discards the
        // pending output.
        const ssize_t n = ::send(fd, client.out.data(), client.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                m_loop.SetEvents(fd, POLLIN | POLLOUT);
                return;
            }
            client.out.clear();
            return;
        }
        client.out.erase(client.out.begin(), client.out.begin() + n);
    }
    m_loop.SetEvents(fd, POLLIN);
}

} // namespace sim
