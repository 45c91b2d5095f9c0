/*
 * Drives a tty as a serial transport. Open configures the device on a descriptor owned by CFd, so
 * every early return closes it, and only a fully set-up descriptor is released into the transport.
 * Read and Write make one non-blocking call first, then poll the tty together with eventfds.
 * PurgeInput bumps a counter and signals the purge eventfd, so a waiting Read ends as Cancelled.
 * Shutdown sets a flag and signals an eventfd that is never drained, so every later wait ends at
 * once.
 */
#include "TtyTransport.h"

#include "ReadDeadline.h"
#include "SysApi.h"
#include "TtyCustomBaud.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <utility>

namespace trelink {

namespace {

// Only an exact listed rate matches; any other value returns false and leaves speed untouched.
bool SpeedFor(std::uint32_t baud, speed_t& speed)
{
    struct Rate {
        std::uint32_t baud;
        speed_t speed;
    };
    static constexpr Rate kRates[] = {
        {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
        {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
        {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
        {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
        {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
        {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
        {3500000, B3500000}, {4000000, B4000000},
    };
    for (const Rate& rate : kRates) {
        if (rate.baud == baud) {
            speed = rate.speed;
            return true;
        }
    }
    return false;
}

// The fixed line set-up: 8 data bits, no parity and no parity check, binary, no flow
// control of any kind, no character translation; stop bits stay as the driver has them.
void ApplyLineSettings(termios& tio)
{
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                          IXOFF | IXANY | INPCK | IGNPAR);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CRTSCTS);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    // With O_NONBLOCK, VMIN 1 makes an empty line read as EAGAIN, and only a line that is
    // gone reads as end of file (VMIN 0 would read as end of file whenever it is empty).
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
}

// These error codes are reported as Vanished (the device is gone) rather than as Failed or
// Cancelled.
bool IsGone(int error) { return error == EIO || error == ENXIO || error == ENODEV || error == EBADF; }

// Owns the descriptor while Open runs: it is closed on destruction unless Release() has handed it
// over.
class CFd {
public:
    explicit CFd(int fd) : m_fd(fd) {}
    ~CFd()
    {
        if (m_fd >= 0)
            Sys().close(m_fd);
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return m_fd; }
    int Release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

} // namespace

std::unique_ptr<CTtyTransport> CTtyTransport::Open(const std::string& path, std::uint32_t baud)
{
    // The table value keeps cfsetispeed/cfsetospeed valid even for a rate outside the table.
    speed_t speed = B38400; // replaced below by a rate outside the table
    const bool standardRate = SpeedFor(baud, speed);
    CFd fd(Sys().open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd.Get() < 0)
        return nullptr;
    // No sharing: nobody else may open the line while we hold it.
    if (Sys().ioctlNone(fd.Get(), TIOCEXCL) != 0)
        return nullptr;
    termios tio{};
    if (Sys().tcgetattr(fd.Get(), &tio) != 0)
        return nullptr;
    ApplyLineSettings(tio);
    if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0)
        return nullptr;
    for (int i = 0; i < 2; ++i)
        (void)Sys().tcflush(fd.Get(), TCIOFLUSH);
    if (Sys().tcsetattr(fd.Get(), TCSANOW, &tio) != 0)
        return nullptr;
    // The custom rate is applied after tcsetattr, since tcsetattr with the placeholder speed would
    // overwrite it.
    if (!standardRate && !SetCustomBaud(fd.Get(), baud))
        return nullptr;
    // DTR and RTS low after open. A pseudo-terminal has no modem lines and refuses.
    int lines = TIOCM_DTR | TIOCM_RTS;
    // Only ENOTTY and EINVAL count as a line without modem lines; any other failure aborts Open.
    if (Sys().ioctlInt(fd.Get(), TIOCMBIC, &lines) != 0 && errno != ENOTTY && errno != EINVAL)
        return nullptr;
    (void)Sys().tcflush(fd.Get(), TCIOFLUSH);

    std::unique_ptr<CTtyTransport> transport(new CTtyTransport(fd.Release()));
    // The eventfds are created in the constructor; if either failed, the transport is destroyed
    // here, which closes the descriptor.
    if (!transport->m_purgeWake.Valid() || !transport->m_shutdownWake.Valid())
        return nullptr;
    return transport;
}

CTtyTransport::~CTtyTransport() { Sys().close(m_fd); }

ReadOutcome CTtyTransport::Read(std::uint8_t* buffer, std::size_t length, const ReadTimeouts& timeouts)
{
    ReadOutcome out;
    if (m_shutdown.load())
        return {ReadOutcome::Kind::Cancelled, 0};
    CReadDeadline deadline(timeouts, length);
    // Clears a purge signal left from before this call; the counter snapshot taken next is what
    // decides cancellation.
    m_purgeWake.Drain();
    const std::uint32_t purgeAtStart = m_purgeCount.load();

    // First non-blocking attempt. EAGAIN or EINTR count as zero bytes, and 0 means end of file,
    // which with VMIN 1 happens only when the line is gone.
    ssize_t got = Sys().read(m_fd, buffer, length);
    if (got == 0)
        return {ReadOutcome::Kind::Vanished, 0};
    if (got < 0) {
        if (IsGone(errno))
            return {ReadOutcome::Kind::Vanished, 0};
        if (errno != EAGAIN && errno != EINTR)
            return {ReadOutcome::Kind::Failed, 0};
        got = 0;
    }
    out.count = static_cast<std::size_t>(got);
    // For example, a 10-byte read with 10 bytes already buffered returns Immediate without
    // polling.
    if (out.count == length)
        return {ReadOutcome::Kind::Immediate, out.count};
    if (out.count != 0)
        deadline.ByteArrived();

    out.kind = ReadOutcome::Kind::Waited;
    while (out.count < length) {
        // A zero remaining time ends the loop and returns the bytes gathered so far as Waited; an
        // empty value goes to PollTimeout unchanged.
        const auto remaining = deadline.Remaining();
        if (remaining && *remaining == 0)
            break;
        pollfd fds[3] = {{m_fd, POLLIN, 0}, {m_purgeWake.Fd(), POLLIN, 0}, {m_shutdownWake.Fd(), POLLIN, 0}};
        const int ready = Sys().poll(fds, 3, PollTimeout(remaining));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return {ReadOutcome::Kind::Cancelled, out.count};
        }
        // Checked after every wake, whatever woke poll. A purge since the start (the counter
        // changed) or a shutdown cancels and returns the bytes read so far.
        if (m_shutdown.load() || m_purgeCount.load() != purgeAtStart)
            return {ReadOutcome::Kind::Cancelled, out.count};
        // A signal whose purge came between the drain and the counter load is cleared here, or
        // poll would keep returning at once.
        if (fds[1].revents != 0)
            m_purgeWake.Drain();
        if (fds[0].revents == 0)
            continue;
        // A readable tty may still read EAGAIN or EINTR, which just loops back to poll.
        const ssize_t n = Sys().read(m_fd, buffer + out.count, length - out.count);
        if (n == 0)
            return {ReadOutcome::Kind::Vanished, out.count};
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            if (IsGone(errno))
                return {ReadOutcome::Kind::Vanished, out.count};
            return {ReadOutcome::Kind::Cancelled, out.count};
        }
        out.count += static_cast<std::size_t>(n);
        deadline.ByteArrived();
    }
    return out;
}

WriteOutcome CTtyTransport::Write(const std::uint8_t* data, std::size_t length, const WriteTimeouts& timeouts)
{
    if (m_shutdown.load())
        return {WriteOutcome::Kind::FailedAtOnce, EBADF};
    if (length == 0)
        return {WriteOutcome::Kind::Immediate, 0};
    // For example, constant 100 and multiplier 2 for 50 bytes give 200 ms. A total of 0 leaves
    // remaining empty below, so the wait has no deadline.
    const std::uint64_t total = std::uint64_t{timeouts.constant} + std::uint64_t{timeouts.multiplier} * length;
    const std::uint64_t end = platform::NowMs() + total;

    std::size_t done = 0;
    ssize_t n = Sys().write(m_fd, data, length);
    if (n < 0) {
        if (errno != EAGAIN && errno != EINTR)
            return {WriteOutcome::Kind::FailedAtOnce, errno};
        n = 0;
    }
    done = static_cast<std::size_t>(n);
    if (done == length)
        return {WriteOutcome::Kind::Immediate, 0};

    while (done < length) {
        std::optional<std::uint64_t> remaining;
        if (total != 0) {
            const std::uint64_t now = platform::NowMs();
            if (now >= end)
                break; // timed out part-way: still a completed write
            remaining = end - now;
        }
        pollfd fds[2] = {{m_fd, POLLOUT, 0}, {m_shutdownWake.Fd(), POLLIN, 0}};
        const int ready = Sys().poll(fds, 2, PollTimeout(remaining));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return {WriteOutcome::Kind::FailedWaiting, errno};
        }
        // A shutdown during the wait is reported as EBADF, as if the descriptor were closed.
        if (m_shutdown.load())
            return {WriteOutcome::Kind::FailedWaiting, EBADF};
        if (fds[0].revents == 0)
            continue;
        n = Sys().write(m_fd, data + done, length - done);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return {WriteOutcome::Kind::FailedWaiting, errno};
        }
        done += static_cast<std::size_t>(n);
    }
    // Waited is returned both when every byte went out and when the deadline cut the write short;
    // the unwritten count is not reported.
    return {WriteOutcome::Kind::Waited, 0};
}

bool CTtyTransport::PurgeInput()
{
    // The counter is raised before the signal, so a reader woken by the signal already sees the
    // new count and cancels instead of draining and waiting again.
    m_purgeCount.fetch_add(1);
    m_purgeWake.Signal();
    return Sys().tcflush(m_fd, TCIFLUSH) == 0;
}

bool CTtyTransport::SetLine(int bit, bool on)
{
    int bits = bit;
    return Sys().ioctlInt(m_fd, on ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}

bool CTtyTransport::SetDtr(bool on) { return SetLine(TIOCM_DTR, on); }

bool CTtyTransport::SetRts(bool on) { return SetLine(TIOCM_RTS, on); }

bool CTtyTransport::GetModemStatus(std::uint32_t& status)
{
    int bits = 0;
    if (Sys().ioctlInt(m_fd, TIOCMGET, &bits) != 0)
        return false;
    // Maps the kernel's TIOCM bits to the transport's kModem flags; DTR and RTS, which the host
    // drives, are not reported.
    status = ((bits & TIOCM_CTS) ? kModemCts : 0) | ((bits & TIOCM_DSR) ? kModemDsr : 0) |
             ((bits & TIOCM_RNG) ? kModemRi : 0) | ((bits & TIOCM_CD) ? kModemDcd : 0);
    return true;
}

// Nothing is closed here; the descriptor is closed only by the destructor. Read never drains this
// eventfd, so it stays signalled and every later poll returns at once.
void CTtyTransport::Shutdown()
{
    m_shutdown.store(true);
    m_shutdownWake.Signal();
}

} // namespace trelink
