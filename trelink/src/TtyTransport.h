// A serial line on a tty device through termios (a USB serial function, an adapter, or a
// pseudo-terminal). Reads and writes are non-blocking system calls driven by poll(), so a
// purge or a close can end a pending read at once.
#pragma once

#include "SerialTransport.h"
#include "WakeFd.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace trelink {

class CTtyTransport final : public CSerialTransport {
public:
    // Opens an existing device exclusively with the port's fixed line set-up at `baud`,
    // DTR and RTS low, input and output purged. nullptr when any step fails.
    static std::unique_ptr<CTtyTransport> Open(const std::string& path, std::uint32_t baud);
    ~CTtyTransport() override;

    ReadOutcome Read(std::uint8_t* buffer, std::size_t length, const ReadTimeouts& timeouts) override;
    WriteOutcome Write(const std::uint8_t* data, std::size_t length, const WriteTimeouts& timeouts) override;
    bool PurgeInput() override;
    bool SetDtr(bool on) override;
    bool SetRts(bool on) override;
    bool GetModemStatus(std::uint32_t& status) override;
    void Shutdown() override;

private:
    explicit CTtyTransport(int fd) : m_fd(fd) {}
    bool SetLine(int bit, bool on);

    int m_fd;
    CWakeFd m_purgeWake;    // drained by the reader
    CWakeFd m_shutdownWake; // stays signalled once closed
    std::atomic<std::uint32_t> m_purgeCount{0};
    std::atomic<bool> m_shutdown{false};
};

} // namespace trelink
