// A serial line to the simulated handset: a Unix stream socket carrying data bytes both
// ways and modem-line changes (DTR/RTS from the host, CTS/DSR/RI/DCD from the device), in
// the simulator's serial frames. The device closing the connection is the device leaving
// the bus.
#pragma once

#include "SerialTransport.h"
#include "WakeFd.h"

#include "sim/protocol/SimWire.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace trelink {

class CSimSocketTransport final : public CSerialTransport {
public:
    // Connects to the device's socket, announces the baud rate and DTR/RTS low, and waits
    // briefly for the device's first line state. nullptr when the socket cannot be reached.
    static std::unique_ptr<CSimSocketTransport> Open(const std::string& socketPath, std::uint32_t baud);
    ~CSimSocketTransport() override;

    ReadOutcome Read(std::uint8_t* buffer, std::size_t length, const ReadTimeouts& timeouts) override;
    WriteOutcome Write(const std::uint8_t* data, std::size_t length, const WriteTimeouts& timeouts) override;
    bool PurgeInput() override;
    bool SetDtr(bool on) override;
    bool SetRts(bool on) override;
    bool GetModemStatus(std::uint32_t& status) override;
    void Shutdown() override;

private:
    explicit CSimSocketTransport(int fd) : m_fd(fd) {}
    // Takes in whatever the socket holds now, without waiting. Caller holds m_stateMutex.
    void PumpLocked();
    std::size_t TakeLocked(std::uint8_t* buffer, std::size_t length);
    bool SendFrame(std::uint8_t type, const std::uint8_t* payload, std::size_t length, std::uint64_t deadlineMs);
    bool SetHostLine(std::uint8_t bit, bool on);

    int m_fd;
    CWakeFd m_readerWake;   // new input buffered by another thread, or a purge
    CWakeFd m_shutdownWake; // stays signalled once closed
    std::atomic<std::uint32_t> m_purgeCount{0};
    std::atomic<bool> m_shutdown{false};

    std::mutex m_stateMutex; // guards the input side below
    simwire::FrameReader m_reader;
    std::deque<std::uint8_t> m_input;
    std::uint8_t m_deviceLines = 0;
    bool m_haveDeviceLines = false;
    bool m_gone = false;

    std::mutex m_sendMutex; // whole frames, in the order issued
    std::uint8_t m_hostLines = 0;
};

} // namespace trelink
