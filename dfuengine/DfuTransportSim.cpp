// DFU transport over a simulator: DFU-LIST on its control socket, then one socket per
// DFU function carrying control transfers and resets as frames.
#include "dfuengine/DfuTransport.h"
#include "platform/DeviceSetupSimControl.h"
#include "sim/protocol/SimWire.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace dfu {

namespace {

// The simulator answers each frame at once; this only bounds a hung peer (real time).
constexpr int kFrameTimeoutMs = 10000;

// Pairs what List reports with the socket file that Open connects to; interfaceNumber is left at
// 0.
struct SimDfuFunction {
    DeviceInfo info;
    std::string socketFile;
};

bool ListSim(const std::string& dir, std::vector<SimDfuFunction>& out)
{
    out.clear();
    platform::SimControlConnection c(dir);
    std::vector<std::string> lines;
    std::string final;
    // DFU-LIST succeeds only when the final line begins with "OK"; lines that are not "DFUDEV "
    // entries are ignored.
    if (!c.Request("DFU-LIST", lines, final) || final.rfind("OK", 0) != 0)
        return false;
    for (const std::string& line : lines) {
        if (line.rfind("DFUDEV ", 0) != 0)
            continue;
        std::vector<std::string> fields;
        // Fields start after the seven characters of "DFUDEV " and are split on tabs: name, hex
        // vendor id, hex product id, socket file. Example: "DFUDEV dfu-a\t00ff\t0002\tsock1" gives
        // vendor 255 and product 2; extra fields are ignored, and entries with fewer than four are
        // skipped.
        std::size_t start = 7;
        for (;;) {
            const auto tab = line.find('\t', start);
            fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos)
                break;
            start = tab + 1;
        }
        if (fields.size() < 4)
            continue;
        SimDfuFunction f;
        f.info.name = fields[0];
        // strtoul stops at the first non-hex character, so a bad field gives 0 or a partial value
        // without any error.
        f.info.vendorId = static_cast<std::uint16_t>(std::strtoul(fields[1].c_str(), nullptr, 16));
        f.info.productId = static_cast<std::uint16_t>(std::strtoul(fields[2].c_str(), nullptr, 16));
        f.socketFile = fields[3];
        out.push_back(std::move(f));
    }
    return true;
}

class SimDfuDevice final : public DfuDevice {
public:
    explicit SimDfuDevice(int fd) : m_fd(fd) {}
    ~SimDfuDevice() override { ::close(m_fd); }

    int Control(const ControlSetup& s, std::uint8_t* data, unsigned /*timeoutMs*/) override
    {
        // The request frame carries the setup packet, with its three 16-bit fields written through
        // PutU16, followed by the data only for an OUT transfer with a length.
        std::vector<std::uint8_t> payload;
        payload.push_back(s.bmRequestType);
        payload.push_back(s.bRequest);
        simwire::PutU16(payload, s.wValue);
        simwire::PutU16(payload, s.wIndex);
        simwire::PutU16(payload, s.wLength);
        const bool in = (s.bmRequestType & 0x80) != 0;
        if (!in && s.wLength != 0)
            payload.insert(payload.end(), data, data + s.wLength);
        simwire::FrameReader::Frame reply;
        // The caller's timeout is not used; each wait in Exchange is bounded by kFrameTimeoutMs,
        // and a failed exchange reads as the device being gone.
        if (!Exchange(simwire::kDfuControl, payload, simwire::kDfuControlResult, reply))
            return kErrorNoDevice;
        if (reply.payload.size() < 4)
            return kErrorIo;
        // The reply begins with a 32-bit result, returned as is except for IN data.
        const int result = static_cast<std::int32_t>(simwire::GetU32(reply.payload.data()));
        if (in && result > 0) {
            // Never more than the caller's buffer, whatever the peer sends.
            const std::size_t n = std::min<std::size_t>({static_cast<std::size_t>(result), static_cast<std::size_t>(s.wLength),
                                                         reply.payload.size() - 4});
            // Example: result 64, wLength 18 and 30 bytes after the result copy 18 bytes and
            // return 18.
            std::memcpy(data, reply.payload.data() + 4, n);
            return static_cast<int>(n);
        }
        return result;
    }

    int Reset() override
    {
        simwire::FrameReader::Frame reply;
        if (!Exchange(simwire::kDfuReset, {}, simwire::kDfuResetResult, reply))
            return kErrorNoDevice;
        if (reply.payload.size() < 4)
            return kErrorIo;
        return static_cast<std::int32_t>(simwire::GetU32(reply.payload.data()));
    }

private:
    // Sends one whole frame, then reads until a frame of answerType arrives; frames of other types
    // are consumed and dropped. m_reader keeps unread bytes between calls, so frames received
    // early serve the next exchange.
    bool Exchange(std::uint8_t type, const std::vector<std::uint8_t>& payload, std::uint8_t answerType,
                  simwire::FrameReader::Frame& reply)
    {
        std::vector<std::uint8_t> frame;
        simwire::AppendFrame(frame, type, payload.data(), payload.size());
        std::size_t done = 0;
        while (done < frame.size()) {
            // MSG_NOSIGNAL makes a closed peer an error return instead of SIGPIPE; a return of 0
            // also fails, so the loop cannot spin.
            const ssize_t n = ::send(m_fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        for (;;) {
            while (m_reader.Next(reply))
                if (reply.type == answerType)
                    return true;
            pollfd p{m_fd, POLLIN, 0};
            // The timeout restarts after each chunk received, so it limits silence, not the whole
            // exchange.
            const int r = ::poll(&p, 1, kFrameTimeoutMs);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return false;
            std::uint8_t buf[4096];
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR)
                continue;
            // A return of 0 means the simulator closed the socket.
            if (n <= 0)
                return false;
            m_reader.Feed(buf, static_cast<std::size_t>(n));
        }
    }

    int m_fd;
    simwire::FrameReader m_reader;
};

class SimTransport final : public DfuTransport {
public:
    explicit SimTransport(std::string dir) : m_dir(std::move(dir)) {}

    bool List(std::vector<DeviceInfo>& devices) override
    {
        devices.clear();
        std::vector<SimDfuFunction> functions;
        if (!ListSim(m_dir, functions))
            return false;
        for (const SimDfuFunction& f : functions)
            devices.push_back(f.info);
        return true;
    }

    std::unique_ptr<DfuDevice> Open(const std::string& name) override
    {
        std::vector<SimDfuFunction> functions;
        // The list is fetched afresh, so Open sees functions added or removed since the last List.
        if (!ListSim(m_dir, functions))
            return nullptr;
        for (const SimDfuFunction& f : functions) {
            if (f.info.name != name)
                continue;
            // The socket file is a name inside the simulator's directory, never a path.
            if (f.socketFile.empty() || f.socketFile.find('/') != std::string::npos)
                return nullptr;
            // On success the descriptor belongs to SimDfuDevice, which closes it when destroyed.
            const int fd = platform::ConnectUnixSocket(m_dir + "/" + f.socketFile);
            return fd >= 0 ? std::make_unique<SimDfuDevice>(fd) : nullptr;
        }
        return nullptr;
    }

private:
    std::string m_dir;
};

} // namespace

std::unique_ptr<DfuTransport> MakeSimDfuTransport(std::string simDir)
{
    return std::make_unique<SimTransport>(std::move(simDir));
}

} // namespace dfu
