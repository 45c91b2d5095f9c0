// One serial function's socket, DIR/COM<n>.sock: the wire between the host's serial API and
// the handset. It carries line bytes and modem lines in both directions and, when asked,
// takes the time a real line of the host's baud rate would take for every byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "sim/EventLoop.h"
#include "sim/Faults.h"
#include "sim/ListeningSocket.h"
#include "sim/UnixSocket.h"
#include "sim/protocol/SimWire.h"

namespace sim {

// The handset's side of a serial function.
class SerialDevice {
public:
    virtual ~SerialDevice() = default;
    virtual void OnHostConnected() {}
    virtual void OnHostDisconnected() {}
    virtual void OnHostBytes(const std::uint8_t* data, std::size_t len) = 0;
    virtual void OnHostLines(std::uint8_t lines) = 0;
    // CTS/DSR/RI/DCD as the device drives them (simwire::kLine* bits).
    virtual std::uint8_t DeviceLines() const = 0;
};

class SerialPortServer {
public:
    // Starts listening on `path`. `wireTime` makes every byte take the time of one
    // character (10 bits) at the host's baud rate, both ways.
    SerialPortServer(EventLoop& loop, std::string path, SerialDevice& device, Faults& faults, bool wireTime);
    ~SerialPortServer(); // closes the connection (the host sees EOF) and removes the file
    SerialPortServer(const SerialPortServer&) = delete;
    SerialPortServer& operator=(const SerialPortServer&) = delete;

    bool Listening() const { return m_listener.Valid(); }
    bool Connected() const { return m_conn.Valid(); }
    const std::string& Path() const { return m_listener.Path(); }
    std::uint32_t Baud() const { return m_baud; }

    // Device to host.
    void Send(const std::uint8_t* data, std::size_t len);
    void Send(const std::string& text) { Send(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); }
    void SendLines(std::uint8_t lines);

    // Host bytes that arrived but are still "on the wire" are dropped (used when the
    // device restarts and would not see them anyway).
    void DropPendingInput() { m_in.clear(); }

private:
    struct Item {
        bool isLines = false;
        std::uint8_t value = 0;
        double at = 0.0; // warped ms at which it reaches the other end
    };

    void OnAccept(Fd fd);
    void OnConnReadable(short revents);
    void CloseConnection();
    void HandleFrame(const simwire::FrameReader::Frame& frame);
    double ByteTimeMs() const;
    void DeliverInput();
    void FlushOutput();
    void ArmTimer();
    void WriteOut();

    EventLoop& m_loop;
    SerialDevice& m_device;
    Faults& m_faults;
    bool m_wireTime;
    Fd m_conn;
    simwire::FrameReader m_reader;
    std::uint32_t m_baud = 115200;
    std::deque<Item> m_in;
    std::deque<Item> m_out;
    double m_inFree = 0.0;
    double m_outFree = 0.0;
    std::vector<std::uint8_t> m_writeBuf; // framed bytes not yet accepted by the socket
    EventLoop::TimerId m_timer = 0;
    std::uint64_t m_timerAt = 0;
    ListeningSocket m_listener; // last: it is created after everything it serves
};

} // namespace sim
