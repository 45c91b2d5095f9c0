/*
 * Serves one serial port's socket to a single host connection at a time. Framed input from the
 * host is decoded into data bytes, modem-line changes and baud changes, which wait in m_in until
 * their simulated arrival time and then go to the SerialDevice. Device output from Send and
 * SendLines waits in m_out the same way; once due, it is framed into m_writeBuf and written
 * without blocking. m_inFree and m_outFree hold the time each direction's line is next free, so
 * bytes queue back to back. One loop timer serves both queues: ArmTimer aims it at the earliest
 * pending item, and its callback runs DeliverInput and then FlushOutput.
 */
#include "sim/SerialPortServer.h"

#include <cerrno>
#include <cmath>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/Clock.h"

namespace sim {

SerialPortServer::SerialPortServer(EventLoop& loop, std::string path, SerialDevice& device, Faults& faults, bool wireTime)
    : m_loop(loop), m_device(device), m_faults(faults), m_wireTime(wireTime), m_listener(m_loop, std::move(path))
{
    m_listener.Serve([this](Fd fd) { OnAccept(std::move(fd)); });
}

SerialPortServer::~SerialPortServer()
{
    if (m_timer != 0)
        m_loop.Cancel(m_timer);
    if (m_conn.Valid()) {
        m_loop.Unwatch(m_conn.Get());
        m_conn.Reset();
    }
}

// One character is 10 bits, so a byte takes 10 * 1000 / baud ms: 10000 / 115200 ≈ 0.087 ms at the
// default rate, and 10000 / 9600 ≈ 1.04 ms at 9600. Without wire time every byte is due at once.
double SerialPortServer::ByteTimeMs() const
{
    if (!m_wireTime || m_baud == 0)
        return 0.0;
    return 10000.0 / static_cast<double>(m_baud);
}

void SerialPortServer::OnAccept(Fd fd)
{
    if (m_conn.Valid()) {
        // The holder may have closed the port just now without our having seen it yet
        // (a close and a re-open in quick succession): take what it left first.
        OnConnReadable(POLLIN);
    }
    if (m_conn.Valid())
        return; // a serial port has one owner at a time; the newcomer sees EOF at once
    // A new host starts with a fresh frame decoder, no pending output and the default baud rate.
    m_conn = std::move(fd);
    m_reader = simwire::FrameReader{};
    m_writeBuf.clear();
    m_out.clear();
    m_baud = 115200;
    m_outFree = 0.0;
    m_loop.Watch(m_conn.Get(), POLLIN, [this](short revents) { OnConnReadable(revents); });
    // The host's first frame reports the device's current modem lines, before the device learns of
    // the connection.
    const std::uint8_t lines = m_device.DeviceLines();
    simwire::AppendFrame(m_writeBuf, simwire::kSerialDeviceLines, &lines, 1);
    WriteOut();
    m_device.OnHostConnected();
}

void SerialPortServer::CloseConnection()
{
    if (!m_conn.Valid())
        return;
    m_loop.Unwatch(m_conn.Get());
    m_conn.Reset();
    m_writeBuf.clear();
    m_out.clear();
    m_device.OnHostDisconnected();
}

void SerialPortServer::OnConnReadable(short revents)
{
    // WriteOut can close the connection on a send error, so the connection is checked again before
    // reading.
    if (revents & POLLOUT)
        WriteOut();
    if (!m_conn.Valid())
        return;
    if (!(revents & (POLLIN | POLLHUP | POLLERR)))
        return;
    std::uint8_t buf[16384];
    // Reads until the socket would block; zero or a hard error means the host hung up, so input
    // that is already due is delivered before the close.
    for (;;) {
        const ssize_t n = ::recv(m_conn.Get(), buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            break;
        if (n <= 0) {
            DeliverInput();
            CloseConnection();
            return;
        }
        m_reader.Feed(buf, static_cast<std::size_t>(n));
        simwire::FrameReader::Frame frame;
        while (m_reader.Next(frame))
            HandleFrame(frame);
        // A short read means the socket is drained, which saves a recv that would only return
        // EAGAIN.
        if (static_cast<std::size_t>(n) < sizeof buf)
            break;
    }
    DeliverInput();
}

void SerialPortServer::HandleFrame(const simwire::FrameReader::Frame& frame)
{
    const double now = static_cast<double>(platform::NowMs());
    switch (frame.type) {
    case simwire::kSerialData:
        for (std::uint8_t byte : frame.payload) {
            // Each byte starts when the line is free, or now if that is later. At 9600 baud, three
            // bytes arriving at t=100 are due at about 101.04, 102.08 and 103.13. A byte that
            // PassLineByte refuses still uses up its line time.
            const double start = std::max(now, m_inFree);
            const double at = start + ByteTimeMs();
            m_inFree = at;
            if (!m_faults.PassLineByte(byte))
                continue;
            m_in.push_back(Item{false, byte, at});
        }
        break;
    case simwire::kSerialHostLines:
        if (!frame.payload.empty())
            m_in.push_back(Item{true, frame.payload[0], std::max(now, m_inFree)});
        break;
    case simwire::kSerialBaud:
        if (frame.payload.size() >= 4) {
            const std::uint32_t baud = simwire::GetU32(frame.payload.data());
            // A zero baud rate is ignored, so ByteTimeMs never divides by zero after a connection
            // is made.
            if (baud != 0)
                m_baud = baud;
        }
        break;
    default:
        break; // unknown frames are ignored, so the host may grow the protocol
    }
}

void SerialPortServer::DeliverInput()
{
    const double now = static_cast<double>(platform::NowMs());
    std::vector<std::uint8_t> bytes;
    // Consecutive due bytes go to the device in one OnHostBytes call. The batch is passed on
    // before each line change so the device sees bytes and lines in arrival order.
    while (!m_in.empty() && m_in.front().at <= now) {
        const Item item = m_in.front();
        m_in.pop_front();
        if (item.isLines) {
            if (!bytes.empty()) {
                m_device.OnHostBytes(bytes.data(), bytes.size());
                bytes.clear();
            }
            m_device.OnHostLines(item.value);
        } else {
            bytes.push_back(item.value);
        }
    }
    if (!bytes.empty())
        m_device.OnHostBytes(bytes.data(), bytes.size());
    // Re-aims the timer at whatever is still pending, including items not yet due.
    ArmTimer();
}

void SerialPortServer::Send(const std::uint8_t* data, std::size_t len)
{
    if (!m_conn.Valid())
        return; // nobody holds the port: the bytes fall off the end of the line
    const double now = static_cast<double>(platform::NowMs());
    // Mirrors HandleFrame's timing for the device-to-host direction, using m_outFree.
    for (std::size_t i = 0; i < len; ++i) {
        std::uint8_t byte = data[i];
        const double start = std::max(now, m_outFree);
        const double at = start + ByteTimeMs();
        m_outFree = at;
        if (!m_faults.PassLineByte(byte))
            continue;
        m_out.push_back(Item{false, byte, at});
    }
    FlushOutput();
}

void SerialPortServer::SendLines(std::uint8_t lines)
{
    if (!m_conn.Valid())
        return;
    const double now = static_cast<double>(platform::NowMs());
    // A line change is not spread over time; it waits only behind bytes still on the wire.
    m_out.push_back(Item{true, lines, std::max(now, m_outFree)});
    FlushOutput();
}

void SerialPortServer::FlushOutput()
{
    const double now = static_cast<double>(platform::NowMs());
    std::vector<std::uint8_t> data;
    auto flushData = [&] {
        if (!data.empty()) {
            simwire::AppendFrame(m_writeBuf, simwire::kSerialData, data.data(), data.size());
            data.clear();
        }
    };
    // Due data bytes are gathered into frames of at most kMaxPayload bytes. A line change closes
    // the current data frame first, so the host sees everything in order.
    while (!m_out.empty() && m_out.front().at <= now) {
        const Item item = m_out.front();
        m_out.pop_front();
        if (item.isLines) {
            flushData();
            simwire::AppendFrame(m_writeBuf, simwire::kSerialDeviceLines, &item.value, 1);
        } else {
            data.push_back(item.value);
            if (data.size() == simwire::kMaxPayload)
                flushData();
        }
    }
    flushData();
    WriteOut();
    ArmTimer();
}

void SerialPortServer::WriteOut()
{
    if (!m_conn.Valid() || m_writeBuf.empty()) {
        if (m_conn.Valid())
            m_loop.SetEvents(m_conn.Get(), POLLIN);
        return;
    }
    // The send never blocks and never raises SIGPIPE. A partial write keeps the rest in m_writeBuf
    // and asks for POLLOUT; once the buffer is empty only POLLIN is watched, so the loop does not
    // wake on a writable socket.
    const ssize_t n = ::send(m_conn.Get(), m_writeBuf.data(), m_writeBuf.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) {
            m_loop.SetEvents(m_conn.Get(), POLLIN | POLLOUT);
            return;
        }
        CloseConnection();
        return;
    }
    m_writeBuf.erase(m_writeBuf.begin(), m_writeBuf.begin() + n);
    m_loop.SetEvents(m_conn.Get(), m_writeBuf.empty() ? POLLIN : (POLLIN | POLLOUT));
}

// Both queues hold nondecreasing times, so the earliest pending item is at the front of one of
// them.
void SerialPortServer::ArmTimer()
{
    double next = -1.0;
    if (!m_in.empty())
        next = m_in.front().at;
    if (!m_out.empty() && (next < 0.0 || m_out.front().at < next))
        next = m_out.front().at;
    if (next < 0.0) {
        if (m_timer != 0) {
            m_loop.Cancel(m_timer);
            m_timer = 0;
        }
        return;
    }
    // Rounds up to whole milliseconds so the timer never fires before the item is due: 101.04
    // becomes 102. A timer already set for that moment is kept.
    const auto at = static_cast<std::uint64_t>(std::ceil(next));
    if (m_timer != 0 && m_timerAt == at)
        return;
    if (m_timer != 0)
        m_loop.Cancel(m_timer);
    m_timerAt = at;
    m_timer = m_loop.At(at, [this] {
        // Cleared first because DeliverInput and FlushOutput call ArmTimer, which may set a new
        // timer.
        m_timer = 0;
        DeliverInput();
        FlushOutput();
    });
}

} // namespace sim
