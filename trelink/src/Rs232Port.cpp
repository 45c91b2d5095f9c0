/*
 * Keeps one entry per port number in a table that is allocated once and never freed. Calls copy
 * the entry's transport and time-outs under its mutex and do the I/O outside it, holding a shared
 * pointer, so a concurrent close cannot free a transport in use. Close shuts the transport down
 * instead, which ends pending reads and writes. Port 0 succeeds for open, time-out, write, DTR/RTS
 * and line queries without touching any device.
 */
#include "Rs232Port.h"

#include "PortResolver.h"
#include "SerialTransport.h"
#include "TraceWriter.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

namespace trelink {

namespace {

struct PortEntry {
    std::mutex mutex; // guards the fields below; never held across I/O
    std::shared_ptr<CSerialTransport> transport; // null while closed
    std::uint32_t baud = 0;
    ReadTimeouts readTimeouts;
    WriteTimeouts writeTimeouts;

    std::mutex readMutex;  // one read at a time
    std::mutex writeMutex; // one write at a time (whole writes never interleave)
};

std::array<PortEntry, kMaxPort + 1>& Table()
{
    // Never destroyed: link threads may still use ports while the process exits.
    static auto* table = new std::array<PortEntry, kMaxPort + 1>;
    return *table;
}

// A copy taken under the entry mutex; the shared pointer keeps the transport alive for the whole
// call even if the port is closed meanwhile.
struct OpenPort {
    std::shared_ptr<CSerialTransport> transport;
    ReadTimeouts readTimeouts;
    WriteTimeouts writeTimeouts;
};

// The port's transport and time-outs now, or no transport when it is not open.
OpenPort Snapshot(std::uint8_t port)
{
    PortEntry& entry = Table()[port];
    std::lock_guard lock(entry.mutex);
    return {entry.transport, entry.readTimeouts, entry.writeTimeouts};
}

CTraceWriter& Trace() { return CTraceWriter::Instance(); }

// A null `result` fails, and port 0 reports the line as 1. Otherwise the result is 1 when any bit
// of `mask` is set in the modem status, and the call fails when the port is closed or the status
// cannot be read.
int GetLine(std::uint32_t* result, std::uint8_t port, unsigned long mask)
{
    Trace().Printf("GetLine(%d, %lu)\n", port, mask);
    if (result == nullptr)
        return 0;
    if (port == 0) {
        *result = 1;
        return 1;
    }
    if (port > kMaxPort)
        return 0;
    const OpenPort open = Snapshot(port);
    std::uint32_t status = 0;
    if (!open.transport || !open.transport->GetModemStatus(status))
        return 0;
    *result = (status & mask) != 0 ? 1 : 0;
    return 1;
}

} // namespace

int Rs232Open(std::uint8_t port, std::uint32_t baud)
{
    Trace().Printf("Rs232Open(%d, %u)\n", port, baud);
    if (port == 0)
        return 1;
    if (port > kMaxPort)
        return 0;
    PortEntry& entry = Table()[port];
    std::lock_guard lock(entry.mutex);
    // Opening a port that is already open fails and keeps the existing transport.
    if (entry.transport)
        return 0;
    std::unique_ptr<CSerialTransport> transport = OpenPortTransport(port, baud);
    if (!transport)
        return 0;
    entry.transport = std::move(transport);
    entry.baud = baud;
    // Under these limits a read of 10 bytes ends after 1000 + 200*10 = 3000 ms in all, or 1000 ms
    // after a byte that has no next one.
    entry.readTimeouts = {kOpenReadInterval, kOpenReadMultiplier, kOpenReadConstant};
    entry.writeTimeouts = {kOpenWriteMultiplier, kOpenWriteConstant};
    Trace().Printf("Rs232Open() : OK\n");
    return 1;
}

void Rs232Close(std::uint8_t port)
{
    Trace().Printf("Rs232Close(%d)\n", port);
    if (port == 0 || port > kMaxPort)
        return;
    PortEntry& entry = Table()[port];
    std::shared_ptr<CSerialTransport> closing;
    {
        std::lock_guard lock(entry.mutex);
        // The entry is emptied under the lock, so later snapshots see the port closed, while
        // Shutdown runs outside the lock.
        closing = std::move(entry.transport);
        entry.transport.reset();
    }
    if (!closing)
        return;
    // A read or write in progress ends now; the device is released with the last user.
    closing->Shutdown();
    closing.reset();
    Trace().Printf("Rs232Close() : OK\n");
}

int Rs232SetReadTimeout(std::uint8_t port, std::uint32_t ms)
{
    Trace().Printf("Rs232SetReadTimeout(%d, %d)\n", port, static_cast<int>(ms));
    if (port == 0)
        return 1;
    if (port > kMaxPort)
        return 0;
    PortEntry& entry = Table()[port];
    {
        std::lock_guard lock(entry.mutex);
        if (!entry.transport)
            return 0;
        // All three limits take `ms`. With ms = 50, a 4-byte read ends after 50 + 50*4 = 250 ms,
        // or 50 ms after a byte; ms = 0 removes both limits. A read already in progress keeps the
        // limits it copied.
        entry.readTimeouts = {ms, ms, ms};
    }
    Trace().Printf("Rs232SetReadTimeout() : OK\n");
    return 1;
}

int Rs232WriteData(std::uint8_t port, const std::uint8_t* data, std::uint16_t length)
{
    {
        // Traced before any check, so failing writes and port-0 writes also leave a line; a null
        // `data` is rendered as empty.
        HexText hex;
        RenderHex(data, data != nullptr ? length : 0, hex);
        Trace().Printf("Rs232WriteData(port=%u, len=%u, pData={%s}\n", port, length, hex.text);
    }
    if (port == 0)
        return 1;
    if (port > kMaxPort)
        return 0;
    const OpenPort open = Snapshot(port);
    if (!open.transport)
        return 0;
    if (data == nullptr && length != 0)
        return 0;
    // Held for the whole transport write, so the bytes of two writers never interleave; reads use
    // a separate mutex and can run alongside.
    std::lock_guard writing(Table()[port].writeMutex);
    const WriteOutcome outcome = open.transport->Write(data, length, open.writeTimeouts);
    switch (outcome.kind) {
    case WriteOutcome::Kind::Immediate:
    case WriteOutcome::Kind::Waited:
        return 1; // the bytes written are not compared with the length
    case WriteOutcome::Kind::FailedAtOnce:
        Trace().Printf("Rs232WriteData(%d) - failed 2, %d\n", port, outcome.error);
        return 0;
    case WriteOutcome::Kind::FailedWaiting:
        Trace().Printf("Rs232WriteData(%d) - failed 1, %d\n", port, outcome.error);
        return 0;
    }
    return 0;
}

int Rs232ReadData(std::uint8_t port, std::uint8_t* buffer, std::uint16_t length)
{
    Trace().Printf("Rs232ReadData(%d, %u)\n", port, length);
    // A zero-length read succeeds before the port is checked, even for an invalid or closed port.
    if (length == 0)
        return 1;
    if (port == 0 || port > kMaxPort || buffer == nullptr)
        return 0;
    PortEntry& entry = Table()[port];
    // Taken before the snapshot, so a second reader waits and then sees any close or reopen done
    // in the meantime.
    std::unique_lock reading(entry.readMutex);
    const OpenPort open = Snapshot(port);
    if (!open.transport)
        return 0;
    const ReadOutcome outcome = open.transport->Read(buffer, length, open.readTimeouts);
    HexText hex;
    switch (outcome.kind) {
    case ReadOutcome::Kind::Immediate:
        RenderHex(buffer, outcome.count, hex);
        Trace().Printf("Rs232ReadData(1) : read %u, pData={%s}\n", static_cast<unsigned>(outcome.count), hex.text);
        break;
    case ReadOutcome::Kind::Vanished: {
        // The device went away under the read: start again on a fresh open at the same
        // rate, which also restores the open-time time-outs.
        std::uint32_t baud = 0;
        bool stillOurs = false;
        {
            std::lock_guard lock(entry.mutex);
            baud = entry.baud;
            stillOurs = entry.transport == open.transport; // not closed or replaced meanwhile
        }
        reading.unlock();
        // The result of reopening is not checked: if it fails, the port stays closed and later
        // calls on it fail.
        if (stillOurs) {
            Rs232Close(port);
            Rs232Open(port, baud);
        }
        Trace().Printf("Rs232ReadData(2) : operation aborted\n");
        return 0;
    }
    case ReadOutcome::Kind::Failed:
        Trace().Printf("Rs232ReadData(2) : error\n");
        return 0;
    // A cancelled read leaves no trace line of its own.
    case ReadOutcome::Kind::Cancelled:
        return 0;
    case ReadOutcome::Kind::Waited:
        RenderHex(buffer, outcome.count, hex);
        Trace().Printf("Rs232ReadData(2) : read %u, pData={%s}\n", static_cast<unsigned>(outcome.count), hex.text);
        break;
    }
    // A short read at a time-out returns 0, even though `buffer` holds the bytes that did arrive.
    return outcome.count == length ? 1 : 0;
}

int Rs232RxPurge(std::uint8_t port)
{
    Trace().Printf("Rs232RxPurge(%d)\n", port);
    // Port 0 fails here, unlike the other calls that accept the null port.
    if (port == 0 || port > kMaxPort)
        return 0;
    const OpenPort open = Snapshot(port);
    if (!open.transport)
        return 0;
    return open.transport->PurgeInput() ? 1 : 0;
}

int Rs232SetDtr(std::uint8_t port, std::uint32_t level)
{
    Trace().Printf("Rs232SetDtr(%d, %u)\n", port, level);
    if (port == 0)
        return 1;
    if (port > kMaxPort)
        return 0;
    const OpenPort open = Snapshot(port);
    // Any nonzero `level` raises the line; a closed port or a failed transport call gives 0.
    return open.transport && open.transport->SetDtr(level != 0) ? 1 : 0;
}

int Rs232SetRts(std::uint8_t port, std::uint32_t level)
{
    Trace().Printf("Rs232SetRts(%d, %u)\n", port, level);
    if (port == 0)
        return 1;
    if (port > kMaxPort)
        return 0;
    const OpenPort open = Snapshot(port);
    return open.transport && open.transport->SetRts(level != 0) ? 1 : 0;
}

bool Rs232IsOpen(std::uint8_t port)
{
    // False for port 0, although most operations on it succeed.
    return port >= 1 && port <= kMaxPort && Snapshot(port).transport != nullptr;
}

int Rs232GetCts(std::uint32_t* result, std::uint8_t port)
{
    // Each line query writes two trace lines: its own and the one from GetLine.
    Trace().Printf("Rs232GetCts(%d)\n", port);
    return GetLine(result, port, kModemCts);
}

int Rs232GetDsr(std::uint32_t* result, std::uint8_t port)
{
    Trace().Printf("Rs232GetDsr(%d)\n", port);
    return GetLine(result, port, kModemDsr);
}

int Rs232GetRi(std::uint32_t* result, std::uint8_t port)
{
    Trace().Printf("Rs232GetRi(%d)\n", port);
    return GetLine(result, port, kModemRi);
}

int Rs232GetDcd(std::uint32_t* result, std::uint8_t port)
{
    Trace().Printf("Rs232GetDcd(%d)\n", port);
    return GetLine(result, port, kModemDcd);
}

} // namespace trelink
