/*
 * Carries a serial line over a Unix stream socket as simwire frames. A receive pump, run under the
 * state mutex by every operation that needs input, drains the socket without blocking: data frames
 * go to an input queue, and device-line frames update the modem state. Reads take from that queue
 * and poll the socket together with two wake descriptors, one signalled by purge and status
 * queries and one by shutdown. Outgoing frames go out whole under the send mutex, so data frames
 * and line-change frames never interleave.
 */
#include "SimSocketTransport.h"

#include "ReadDeadline.h"
#include "SysApi.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <vector>

namespace trelink {

namespace {

// How long opening waits for the device's first line state, and a line change may take.
constexpr std::uint64_t kGreetingWaitMs = 1000;
constexpr std::uint64_t kLineFrameWaitMs = 1000;

} // namespace

std::unique_ptr<CSimSocketTransport> CSimSocketTransport::Open(const std::string& socketPath, std::uint32_t baud)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must fit sun_path together with its terminating zero, so a path of exactly sizeof
    // sun_path characters is refused.
    if (socketPath.empty() || socketPath.size() >= sizeof addr.sun_path)
        return nullptr;
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);

    const int fd = Sys().socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    // From here the transport owns the descriptor, so each later nullptr return closes it through
    // the destructor.
    std::unique_ptr<CSimSocketTransport> transport(new CSimSocketTransport(fd));
    if (!transport->m_readerWake.Valid() || !transport->m_shutdownWake.Valid())
        return nullptr;
    if (Sys().connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return nullptr;

    const std::uint64_t deadline = platform::NowMs() + kLineFrameWaitMs;
    std::vector<std::uint8_t> baudPayload;
    simwire::PutU32(baudPayload, baud);
    const std::uint8_t lines = 0; // DTR and RTS low after open
    if (!transport->SendFrame(simwire::kSerialBaud, baudPayload.data(), baudPayload.size(), deadline) ||
        !transport->SendFrame(simwire::kSerialHostLines, &lines, 1, deadline))
        return nullptr;

    // The device announces its line state at once; take it so the first query is right.
    const std::uint64_t greetingEnd = platform::NowMs() + kGreetingWaitMs;
    // Waits up to kGreetingWaitMs for a device-lines frame. If none comes, the transport is still
    // returned, while a connection that closes in the meantime makes the open fail.
    for (;;) {
        std::lock_guard lock(transport->m_stateMutex);
        transport->PumpLocked();
        if (transport->m_gone)
            return nullptr;
        if (transport->m_haveDeviceLines)
            break;
        const std::uint64_t now = platform::NowMs();
        if (now >= greetingEnd)
            break;
        pollfd pfd{fd, POLLIN, 0};
        (void)Sys().poll(&pfd, 1, platform::RealTimeoutMs(greetingEnd - now));
    }
    return transport;
}

CSimSocketTransport::~CSimSocketTransport() { Sys().close(m_fd); }

void CSimSocketTransport::PumpLocked()
{
    std::uint8_t chunk[4096];
    while (!m_gone) {
        // Reads until the socket would block; EOF, or any error other than EINTR, marks the device
        // gone, and frames already buffered are still parsed after that.
        const ssize_t n = Sys().recv(m_fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            m_reader.Feed(chunk, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        m_gone = true; // EOF or a broken connection: the device left the bus
    }
    simwire::FrameReader::Frame frame;
    while (m_reader.Next(frame)) {
        if (frame.type == simwire::kSerialData) {
            m_input.insert(m_input.end(), frame.payload.begin(), frame.payload.end());
        } else if (frame.type == simwire::kSerialDeviceLines && !frame.payload.empty()) {
            m_deviceLines = frame.payload[0];
            m_haveDeviceLines = true;
        }
    }
}

std::size_t CSimSocketTransport::TakeLocked(std::uint8_t* buffer, std::size_t length)
{
    // With 5 bytes queued and `length` 3, copies 3 bytes and leaves 2 for the next read.
    const std::size_t n = std::min(length, m_input.size());
    std::copy_n(m_input.begin(), n, buffer);
    m_input.erase(m_input.begin(), m_input.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

ReadOutcome CSimSocketTransport::Read(std::uint8_t* buffer, std::size_t length, const ReadTimeouts& timeouts)
{
    if (m_shutdown.load())
        return {ReadOutcome::Kind::Cancelled, 0};
    CReadDeadline deadline(timeouts, length);
    // Clears wake-ups left over from before this read; the purge count taken next makes any purge
    // after this point cancel the read.
    m_readerWake.Drain();
    const std::uint32_t purgeAtStart = m_purgeCount.load();

    ReadOutcome out;
    bool gone = false;
    {
        std::lock_guard lock(m_stateMutex);
        PumpLocked();
        out.count = TakeLocked(buffer, length);
        gone = m_gone;
    }
    if (out.count == length)
        return {ReadOutcome::Kind::Immediate, out.count};
    if (gone)
        return {ReadOutcome::Kind::Vanished, out.count};
    if (out.count != 0)
        deadline.ByteArrived();

    out.kind = ReadOutcome::Kind::Waited;
    while (out.count < length) {
        const auto remaining = deadline.Remaining();
        if (remaining && *remaining == 0)
            break;
        pollfd fds[3] = {{m_fd, POLLIN, 0}, {m_readerWake.Fd(), POLLIN, 0}, {m_shutdownWake.Fd(), POLLIN, 0}};
        const int ready = Sys().poll(fds, 3, PollTimeout(remaining));
        // A poll error other than EINTR ends the read as Cancelled, with the bytes taken so far.
        if (ready < 0 && errno != EINTR)
            return {ReadOutcome::Kind::Cancelled, out.count};
        if (m_shutdown.load() || m_purgeCount.load() != purgeAtStart)
            return {ReadOutcome::Kind::Cancelled, out.count};
        if (fds[1].revents != 0)
            m_readerWake.Drain();
        std::lock_guard lock(m_stateMutex);
        PumpLocked();
        const std::size_t n = TakeLocked(buffer + out.count, length - out.count);
        if (n != 0) {
            out.count += n;
            deadline.ByteArrived();
        }
        // Vanished is returned only while the read is still short; if the bytes that complete it
        // arrive before the loss, the read ends normally as Waited.
        if (out.count < length && m_gone)
            return {ReadOutcome::Kind::Vanished, out.count};
    }
    return out;
}

// The deadline only limits waiting before the first byte goes out. Shutdown fails with errno
// EBADF, a passed deadline fails with ETIMEDOUT, and any other send error fails with send's own
// errno.
bool CSimSocketTransport::SendFrame(std::uint8_t type, const std::uint8_t* payload, std::size_t length,
                                    std::uint64_t deadlineMs)
{
    std::vector<std::uint8_t> frame;
    frame.reserve(simwire::kHeaderSize + length);
    simwire::AppendFrame(frame, type, payload, length);
    std::size_t done = 0;
    while (done < frame.size()) {
        const ssize_t n = Sys().send(m_fd, frame.data() + done, frame.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        // A frame once started is always finished, or the stream would lose its framing.
        const std::uint64_t now = platform::NowMs();
        if (done == 0 && now >= deadlineMs) {
            errno = ETIMEDOUT;
            return false;
        }
        pollfd fds[2] = {{m_fd, POLLOUT, 0}, {m_shutdownWake.Fd(), POLLIN, 0}};
        const int timeout = done == 0 ? platform::RealTimeoutMs(deadlineMs - now) : -1;
        if (Sys().poll(fds, 2, timeout) < 0 && errno != EINTR)
            return false;
        if (m_shutdown.load()) {
            errno = EBADF;
            return false;
        }
    }
    return true;
}

WriteOutcome CSimSocketTransport::Write(const std::uint8_t* data, std::size_t length, const WriteTimeouts& timeouts)
{
    if (m_shutdown.load())
        return {WriteOutcome::Kind::FailedAtOnce, EBADF};
    if (length == 0)
        return {WriteOutcome::Kind::Immediate, 0};
    const std::uint64_t total = std::uint64_t{timeouts.constant} + std::uint64_t{timeouts.multiplier} * length;
    // No limits means no deadline. With constant 1000, multiplier 1000 and 10 bytes, each frame
    // must begin going out within 11000 ms of the call.
    const std::uint64_t deadline = total == 0 ? UINT64_MAX : platform::NowMs() + total;
    // Held across all the data frames, so a line change cannot slip a frame in between them.
    std::lock_guard lock(m_sendMutex);
    std::size_t done = 0;
    while (done < length) {
        const std::size_t part = std::min(length - done, simwire::kMaxPayload);
        if (!SendFrame(simwire::kSerialData, data + done, part, deadline)) {
            if (errno == ETIMEDOUT)
                return {WriteOutcome::Kind::Waited, 0}; // timed out part-way: still complete
            // Any other error counts as FailedWaiting once a frame has gone out, and as
            // FailedAtOnce before that.
            return {done == 0 ? WriteOutcome::Kind::FailedAtOnce : WriteOutcome::Kind::FailedWaiting, errno};
        }
        done += part;
    }
    return {WriteOutcome::Kind::Immediate, 0};
}

bool CSimSocketTransport::PurgeInput()
{
    // Counted before the queue is cleared and the reader is woken, so a read woken by this purge
    // sees the new count and ends as Cancelled.
    m_purgeCount.fetch_add(1);
    {
        std::lock_guard lock(m_stateMutex);
        // Pumping first also discards the bytes already waiting in the socket.
        PumpLocked();
        m_input.clear();
    }
    m_readerWake.Signal();
    return true;
}

bool CSimSocketTransport::SetHostLine(std::uint8_t bit, bool on)
{
    if (m_shutdown.load())
        return false;
    std::lock_guard lock(m_sendMutex);
    // m_hostLines is read, changed and stored under the send mutex, and only after the frame has
    // gone out, so a failed send keeps the previous line state.
    const std::uint8_t lines = on ? static_cast<std::uint8_t>(m_hostLines | bit)
                                  : static_cast<std::uint8_t>(m_hostLines & ~bit);
    if (!SendFrame(simwire::kSerialHostLines, &lines, 1, platform::NowMs() + kLineFrameWaitMs))
        return false;
    m_hostLines = lines;
    return true;
}

bool CSimSocketTransport::SetDtr(bool on) { return SetHostLine(simwire::kLineDtr, on); }

bool CSimSocketTransport::SetRts(bool on) { return SetHostLine(simwire::kLineRts, on); }

bool CSimSocketTransport::GetModemStatus(std::uint32_t& status)
{
    bool newInput = false;
    {
        std::lock_guard lock(m_stateMutex);
        const std::size_t before = m_input.size();
        PumpLocked();
        // Pumping here can move data off the socket into the queue. A blocked reader would then
        // see no socket readiness, so the reader wake is signalled.
        newInput = m_input.size() != before;
        if (m_gone)
            return false;
        // Only the four modem bits are passed on, and the call fails once the device is gone.
        status = m_deviceLines & (kModemCts | kModemDsr | kModemRi | kModemDcd);
    }
    if (newInput)
        m_readerWake.Signal();
    return true;
}

void CSimSocketTransport::Shutdown()
{
    // The flag is stored before the wake is signalled, so any poll that the wake ends already sees
    // it set.
    m_shutdown.store(true);
    m_shutdownWake.Signal();
}

} // namespace trelink
