// What the PC sees on its USB bus and serial ports: the PC's own devices, the functions
// that simulated handsets put on the bus, and which of them the user has disabled.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace sim {

struct UsbFunction {
    std::string instanceId;  // e.g. USB\VID_7A3C&PID_5054\TS0001
    std::string setupClass;  // "Ports" or "USB"
    std::string portName;    // "COM4" for a serial function, else empty
    std::string dfuName;     // non-empty for a DFU-capable function: DIR/<dfuName>.sock
    std::string vid;         // four upper-case hex digits
    std::string pid;
};

enum class DeviceChange { Done, NeedsRestart, NoDevice };

class UsbPresence {
public:
    // Called for every function that becomes visible (arrived) or stops being visible.
    using Observer = std::function<void(const UsbFunction& function, bool arrived)>;

    // `early` observers hear of a change before the others: the functions' owners open
    // or close their sockets before anyone watching is told of an arrival or removal.
    int AddObserver(Observer observer, bool early = false);
    void RemoveObserver(int id);

    // The function is on the bus (it is visible unless disabled).
    void Attach(const UsbFunction& function);
    void Detach(const std::string& instanceId);

    // Device-manager style disable and enable. With `needsRestart` set, a change is only
    // reported as pending a restart and nothing changes on the bus.
    DeviceChange Disable(const std::string& instanceId);
    DeviceChange Enable(const std::string& instanceId);
    void SetChangeNeedsRestart(bool needsRestart) { m_changeNeedsRestart = needsRestart; }

    bool IsVisible(const std::string& instanceId) const;
    bool IsDisabled(const std::string& instanceId) const { return m_disabled.count(instanceId) != 0; }
    std::vector<UsbFunction> Visible(const std::string& setupClass) const;
    std::vector<UsbFunction> VisibleDfu() const;

private:
    const UsbFunction* Find(const std::string& instanceId) const;
    void Notify(const UsbFunction& function, bool arrived);

    std::vector<UsbFunction> m_attached; // in order of arrival
    std::set<std::string> m_disabled;
    std::vector<std::pair<int, Observer>> m_observers;
    int m_nextObserver = 1;
    bool m_changeNeedsRestart = false;
};

} // namespace sim
