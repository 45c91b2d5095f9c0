// Device setup through a simulator's control socket (DIR/control.sock, text lines).
#include "platform/DeviceSetup.h"
#include "sim/protocol/SimWire.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace platform {

namespace {

// The simulator answers at once; this only bounds a hung peer (real time).
constexpr int kAnswerTimeoutMs = 10000;

class ControlConnection {
public:
    explicit ControlConnection(const std::string& dir)
    {
        const std::string path = dir + "/" + simwire::kControlSocket;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (path.size() >= sizeof addr.sun_path)
            return;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            return;
        if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~ControlConnection()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ControlConnection(const ControlConnection&) = delete;
    ControlConnection& operator=(const ControlConnection&) = delete;

    bool Ok() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }

    bool Send(const std::string& line)
    {
        const std::string text = line + "\n";
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::send(m_fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Takes one buffered line (without its '\n'); false when no whole line is buffered.
    bool TakeLine(std::string& line)
    {
        const auto nl = m_pending.find('\n');
        if (nl == std::string::npos)
            return false;
        line = m_pending.substr(0, nl);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        m_pending.erase(0, nl + 1);
        return true;
    }

    // Reads what has arrived, waiting up to timeoutMs: 1 read, 0 nothing yet, -1 closed.
    int Fill(int timeoutMs)
    {
        for (;;) {
            pollfd p{m_fd, POLLIN, 0};
            const int r = ::poll(&p, 1, timeoutMs);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0)
                return -1;
            if (r == 0)
                return 0;
            char buf[512];
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return -1;
            m_pending.append(buf, static_cast<std::size_t>(n));
            return 1;
        }
    }

    bool ReadLine(std::string& line, int timeoutMs)
    {
        while (!TakeLine(line))
            if (Fill(timeoutMs) <= 0)
                return false;
        return true;
    }

    // Sends a request and collects the lines before the final one; `final` is that line.
    bool Request(const std::string& request, std::vector<std::string>& lines, std::string& final)
    {
        if (!Ok() || !Send(request))
            return false;
        std::string line;
        while (ReadLine(line, kAnswerTimeoutMs)) {
            if (line == "OK" || line.rfind("OK ", 0) == 0 || line == "ERR" || line.rfind("ERR ", 0) == 0) {
                final = line;
                return true;
            }
            lines.push_back(line);
        }
        return false;
    }

private:
    int m_fd = -1;
    std::string m_pending;
};

class SimWatch final : public DeviceWatch {
public:
    SimWatch(std::unique_ptr<ControlConnection> connection, DeviceSetup::EventCallback callback)
        : m_connection(std::move(connection)), m_callback(std::move(callback))
    {
        m_thread = std::thread([this] { Run(); });
    }
    ~SimWatch() override
    {
        // Shutting the socket down wakes the watcher, which then sees the end of the stream.
        ::shutdown(m_connection->Fd(), SHUT_RDWR);
        m_thread.join();
    }

private:
    void Run()
    {
        std::string line;
        for (;;) {
            while (m_connection->TakeLine(line))
                Deliver(line);
            if (m_connection->Fill(-1) < 0)
                return; // stopped, or the simulator has gone
        }
    }

    void Deliver(const std::string& line)
    {
        DeviceEvent event;
        if (line.rfind("ARRIVAL ", 0) == 0)
            event.kind = DeviceEventKind::Arrival;
        else if (line.rfind("REMOVAL ", 0) == 0)
            event.kind = DeviceEventKind::Removal;
        else
            return;
        event.instanceId = line.substr(line.find(' ') + 1);
        m_callback(event);
    }

    std::unique_ptr<ControlConnection> m_connection;
    DeviceSetup::EventCallback m_callback;
    std::thread m_thread;
};

class SimDeviceSetup final : public DeviceSetup {
public:
    explicit SimDeviceSetup(std::string dir) : m_dir(std::move(dir)) {}

    bool ListPresent(const std::string& setupClass, std::vector<PresentDevice>& devices) override
    {
        devices.clear();
        if (setupClass != "Ports" && setupClass != "USB")
            return ControlConnection(m_dir).Ok();
        ControlConnection c(m_dir);
        std::vector<std::string> lines;
        std::string final;
        if (!c.Request("LIST " + setupClass, lines, final) || final.rfind("OK", 0) != 0)
            return false;
        for (const std::string& line : lines) {
            if (line.rfind("DEV ", 0) != 0)
                continue;
            const std::string rest = line.substr(4);
            const auto tab = rest.find('\t');
            PresentDevice d;
            d.instanceId = rest.substr(0, tab);
            if (tab != std::string::npos && rest.substr(tab + 1) != "-")
                d.portName = rest.substr(tab + 1);
            devices.push_back(std::move(d));
        }
        return true;
    }

    DeviceChange Disable(const std::string& instanceId) override { return Change("DISABLE ", instanceId); }
    DeviceChange Enable(const std::string& instanceId) override { return Change("ENABLE ", instanceId); }

    std::unique_ptr<DeviceWatch> Watch(EventCallback callback) override
    {
        auto c = std::make_unique<ControlConnection>(m_dir);
        std::vector<std::string> lines;
        std::string final;
        if (!c->Request("WATCH", lines, final) || final.rfind("OK", 0) != 0)
            return nullptr;
        return std::make_unique<SimWatch>(std::move(c), std::move(callback));
    }

private:
    DeviceChange Change(const char* verb, const std::string& instanceId)
    {
        // Ids are one line; a line break in one could only be a second request.
        if (instanceId.find_first_of("\r\n") != std::string::npos)
            return DeviceChange::NotFound;
        ControlConnection c(m_dir);
        std::vector<std::string> lines;
        std::string final;
        if (!c.Request(verb + instanceId, lines, final))
            return DeviceChange::Failed;
        if (final == "OK")
            return DeviceChange::Done;
        if (final == "OK RESTART")
            return DeviceChange::NeedsRestart;
        if (final.find("no such") != std::string::npos || final.find("not found") != std::string::npos ||
            final.find("unknown") != std::string::npos)
            return DeviceChange::NotFound;
        return DeviceChange::Failed;
    }

    std::string m_dir;
};

} // namespace

std::unique_ptr<DeviceSetup> MakeSimDeviceSetup(std::string simDir)
{
    return std::make_unique<SimDeviceSetup>(std::move(simDir));
}

} // namespace platform
