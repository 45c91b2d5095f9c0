// Device setup through a simulator's control socket (DIR/control.sock, text lines).
#include "platform/DeviceSetup.h"
#include "platform/DeviceSetupSimControl.h"

#include <sys/socket.h>

#include <thread>

namespace platform {

namespace {

// Owns a connection already switched to watch mode and reads event lines from it on its own thread
// until the socket is shut down here or closed by the simulator.
class SimWatch final : public DeviceWatch {
public:
    SimWatch(std::unique_ptr<SimControlConnection> connection, DeviceSetup::EventCallback callback)
        : m_connection(std::move(connection)), m_callback(std::move(callback))
    {
        // The thread starts in the constructor body, after both members are set, because Run uses
        // them at once.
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
            // Buffered lines are delivered before blocking, including any that arrived in the same
            // read as the WATCH answer.
            while (m_connection->TakeLine(line))
                Deliver(line);
            // With a time-out of -1, Fill never returns 0, so a negative result is the only way
            // out.
            if (m_connection->Fill(-1) < 0)
                return; // stopped, or the simulator has gone
        }
    }

    void Deliver(const std::string& line)
    {
        DeviceEvent event;
        // Any other line is ignored. "REMOVAL X" gives a removal whose id is everything after the
        // first blank.
        if (line.rfind("ARRIVAL ", 0) == 0)
            event.kind = DeviceEventKind::Arrival;
        else if (line.rfind("REMOVAL ", 0) == 0)
            event.kind = DeviceEventKind::Removal;
        else
            return;
        event.instanceId = line.substr(line.find(' ') + 1);
        m_callback(event);
    }

    std::unique_ptr<SimControlConnection> m_connection;
    DeviceSetup::EventCallback m_callback;
    std::thread m_thread;
};

class SimDeviceSetup final : public DeviceSetup {
public:
    explicit SimDeviceSetup(std::string dir) : m_dir(std::move(dir)) {}

    // Each call opens a fresh connection and sends LIST <class>. The answer is DEV lines with an
    // id, a tab and a port, where "-" or a missing tab means no port, ended by an OK line; other
    // lines are skipped.
    ListResult ListPresent(const std::string& setupClass, std::vector<PresentDevice>& devices) override
    {
        devices.clear();
        if (setupClass != "Ports" && setupClass != "USB")
            return ListResult::UnknownClass;
        SimControlConnection c(m_dir);
        std::vector<std::string> lines;
        std::string final;
        // A failed connection, a time-out or an ERR answer all count as Failed.
        if (!c.Request("LIST " + setupClass, lines, final) || final.rfind("OK", 0) != 0)
            return ListResult::Failed;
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
        return ListResult::Ok;
    }

    DeviceChange Disable(const std::string& instanceId) override { return Change("DISABLE ", instanceId); }
    DeviceChange Enable(const std::string& instanceId) override { return Change("ENABLE ", instanceId); }

    std::unique_ptr<DeviceWatch> Watch(EventCallback callback) override
    {
        // Unlike the per-request connections elsewhere, this one is handed to SimWatch and kept
        // open for the whole watch.
        auto c = std::make_unique<SimControlConnection>(m_dir);
        std::vector<std::string> lines;
        std::string final;
        if (!c->Request("WATCH", lines, final) || final.rfind("OK", 0) != 0)
            return nullptr;
        return std::make_unique<SimWatch>(std::move(c), std::move(callback));
    }

private:
    // Maps the simulator's final line to a result: exact OK is Done and OK RESTART is
    // NeedsRestart. Any other line that mentions "no such", "not found" or "unknown" is NotFound;
    // everything else is Failed.
    DeviceChange Change(const char* verb, const std::string& instanceId)
    {
        // Ids are one line; a line break in one could only be a second request.
        if (instanceId.find_first_of("\r\n") != std::string::npos)
            return DeviceChange::NotFound;
        SimControlConnection c(m_dir);
        std::vector<std::string> lines;
        std::string final;
        // A lost connection or a missing final line is Failed, since the device's presence is then
        // unknown.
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
