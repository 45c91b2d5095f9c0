// One open serial line, whatever carries it (a tty through termios, or the simulator's
// socket). The serial port table owns one transport per open port and calls it from at
// most one reading thread and one writing thread at a time, plus any thread for the
// line and purge operations; every operation is safe against the others.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trelink {

// Read time-outs with the serial layer's rules, in (warped) milliseconds:
// a read of n bytes ends after constant + multiplier*n in all (both 0: no total limit), or
// when interval passes after a byte without another (0: no interval limit).
struct ReadTimeouts {
    std::uint32_t interval = 0;
    std::uint32_t multiplier = 0;
    std::uint32_t constant = 0;
};

// A write ends after constant + multiplier*n even if not all bytes went out (both 0: none).
struct WriteTimeouts {
    std::uint32_t multiplier = 0;
    std::uint32_t constant = 0;
};

struct ReadOutcome {
    enum class Kind {
        Immediate, // all bytes were there at once
        Waited,    // ended after waiting: all bytes, or fewer at a time-out
        Vanished,  // the device went away (the port must be closed and reopened)
        Failed,    // failed at once for another reason
        Cancelled, // a purge or a close ended the wait, or it failed while waiting
    };
    Kind kind = Kind::Failed;
    std::size_t count = 0;
};

struct WriteOutcome {
    enum class Kind {
        Immediate,     // written at once
        Waited,        // ended after waiting (possibly short at a time-out)
        FailedAtOnce,  // error code in `error`
        FailedWaiting, // error code in `error`
    };
    Kind kind = Kind::FailedAtOnce;
    int error = 0;
};

// Modem-status bits, as the serial API reports them.
constexpr std::uint32_t kModemCts = 0x10;
constexpr std::uint32_t kModemDsr = 0x20;
constexpr std::uint32_t kModemRi = 0x40;
constexpr std::uint32_t kModemDcd = 0x80;

class CSerialTransport {
public:
    virtual ~CSerialTransport() = default;

    virtual ReadOutcome Read(std::uint8_t* buffer, std::size_t length, const ReadTimeouts& timeouts) = 0;
    virtual WriteOutcome Write(const std::uint8_t* data, std::size_t length, const WriteTimeouts& timeouts) = 0;
    // Ends a pending read (it returns what it has) and discards received input.
    virtual bool PurgeInput() = 0;
    virtual bool SetDtr(bool on) = 0;
    virtual bool SetRts(bool on) = 0;
    // Current CTS/DSR/RI/DCD as kModem* bits.
    virtual bool GetModemStatus(std::uint32_t& status) = 0;
    // The port is closing: pending and later reads and writes end at once.
    virtual void Shutdown() = 0;
};

} // namespace trelink
