// Device setup on Linux: sysfs for the present devices and for switching a USB device off
// and on (its "authorized" attribute), libudev for hot-plug events.
#include "platform/ComPortName.h"
#include "platform/DeviceSetup.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

namespace fs = std::filesystem;

namespace platform {

namespace {

// Returns only the first line of a sysfs attribute, with trailing CR, LF and blanks stripped; a
// missing or unreadable file yields an empty string, which callers treat as absent.
std::string ReadAttribute(const fs::path& file)
{
    std::ifstream in(file);
    std::string value;
    if (!in || !std::getline(in, value))
        return {};
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' '))
        value.pop_back();
    return value;
}

// Accepts one to four hex digits with nothing after them, so "7a3c" gives 0x7A3C; empty, longer or
// non-hex text returns false and leaves value untouched.
bool ReadHex16(const fs::path& file, unsigned& value)
{
    const std::string text = ReadAttribute(file);
    if (text.empty() || text.size() > 4)
        return false;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 16);
    if (end == text.c_str() || *end != '\0')
        return false;
    value = static_cast<unsigned>(v);
    return true;
}

// Serial numbers become the last part of an instance id: printable, without separators.
std::string CleanSerial(const std::string& serial)
{
    std::string out;
    for (unsigned char c : serial) {
        // Each byte maps to exactly one character, so the length is kept; control bytes, blank,
        // DEL, non-ASCII bytes and the id separators all become '_'.
        if (c <= 0x20 || c >= 0x7F || c == '\\' || c == '&')
            out.push_back('_');
        else
            out.push_back(static_cast<char>(c));
    }
    return out;
}

std::string MakeInstanceId(unsigned vid, unsigned pid, const std::string& serial)
{
    char head[40];
    // Masking keeps each field to four digits, so vid 0x7a3c, pid 0x5054 and serial "A1 B" give
    // USB\VID_7A3C&PID_5054\A1_B.
    std::snprintf(head, sizeof head, "USB\\VID_%04X&PID_%04X", vid & 0xFFFF, pid & 0xFFFF);
    return std::string(head) + "\\" + CleanSerial(serial);
}

// "&MI_02" names one interface of a device; the device itself is what gets switched.
std::string WithoutInterface(const std::string& id)
{
    // For USB\VID_7A3C&PID_5054&MI_02\SN this returns USB\VID_7A3C&PID_5054\SN; when no backslash
    // follows the marker, the tail is simply dropped.
    const auto at = id.find("&MI_");
    if (at == std::string::npos)
        return id;
    std::string out = id.substr(0, at);
    const auto rest = id.find('\\', at);
    if (rest != std::string::npos)
        out += id.substr(rest);
    return out;
}

// Pairs a device's sysfs directory, which is used for attribute writes and to group ttys, with the
// instance id built from that directory's attributes.
struct UsbDevice {
    fs::path dir; // canonical sysfs directory of the USB device
    std::string instanceId;
};

class LinuxDeviceSetup final : public DeviceSetup {
public:
    explicit LinuxDeviceSetup(std::string root) : m_root(std::move(root)) {}

    ListResult ListPresent(const std::string& setupClass, std::vector<PresentDevice>& devices) override
    {
        devices.clear();
        // Any other class name is rejected before sysfs is touched, with the output list already
        // emptied.
        if (setupClass != "USB" && setupClass != "Ports")
            return ListResult::UnknownClass;
        // A machine without a USB bus simply has no USB devices present; only a sysfs that
        // is not there at all means the question cannot be answered.
        std::error_code ec;
        if (!fs::is_directory(fs::path(m_root) / "class", ec))
            return ListResult::Failed;
        if (setupClass == "USB") {
            for (const UsbDevice& d : UsbDevices())
                devices.push_back({d.instanceId, {}});
        } else {
            ListPorts(devices);
        }
        return ListResult::Ok;
    }

    DeviceChange Disable(const std::string& instanceId) override { return Authorize(instanceId, false); }
    DeviceChange Enable(const std::string& instanceId) override { return Authorize(instanceId, true); }

    std::unique_ptr<DeviceWatch> Watch(EventCallback callback) override;

private:
    // Keeps only the entries that DescribeUsbDevice accepts, sorted by canonical path so that the
    // order stays stable between calls. A missing directory sets ec and yields an empty list.
    std::vector<UsbDevice> UsbDevices() const
    {
        std::vector<UsbDevice> out;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(fs::path(m_root) / "bus/usb/devices", ec)) {
            if (auto dev = DescribeUsbDevice(entry.path()); dev)
                out.push_back(*dev);
        }
        std::sort(out.begin(), out.end(), [](const UsbDevice& a, const UsbDevice& b) { return a.dir < b.dir; });
        return out;
    }

    // A directory is a USB device (not an interface) when it has idVendor and idProduct.
    static std::optional<UsbDevice> DescribeUsbDevice(const fs::path& path)
    {
        std::error_code ec;
        // Resolving the symlink makes the same device compare equal however it was reached, which
        // the sorting and the per-device count rely on.
        const fs::path dir = fs::canonical(path, ec);
        if (ec)
            return std::nullopt;
        unsigned vid = 0, pid = 0;
        if (!ReadHex16(dir / "idVendor", vid) || !ReadHex16(dir / "idProduct", pid))
            return std::nullopt;
        std::string serial = ReadAttribute(dir / "serial");
        if (serial.empty())
            serial = dir.filename().string(); // the port path ("1-2.3"), as stable as it gets
        return UsbDevice{dir, MakeInstanceId(vid, pid, serial)};
    }

    // The USB device a tty belongs to, and the interface directory on the way there.
    std::optional<std::pair<UsbDevice, std::string>> OwnerOfTty(const fs::path& ttyEntry) const
    {
        // Walks up from the tty's resolved device link, over at most 16 parent directories, and
        // stops at the filesystem root or once the path leaves the sysfs root. A tty without a
        // device link yields nothing.
        std::error_code ec;
        fs::path at = fs::canonical(ttyEntry / "device", ec);
        if (ec)
            return std::nullopt;
        const fs::path root = fs::canonical(m_root, ec);
        std::string interfaceNumber;
        for (int depth = 0; depth < 16 && !at.empty() && at != at.root_path(); ++depth) {
            // Keeps the walk inside the configured root; if the root cannot be resolved, it is
            // empty and no bound applies.
            if (!root.empty() && at.string().compare(0, root.string().size(), root.string()) != 0)
                break;
            // Only the nearest bInterfaceNumber is kept, so the interface that owns the tty wins
            // over any further up.
            if (interfaceNumber.empty() && fs::exists(at / "bInterfaceNumber", ec))
                interfaceNumber = ReadAttribute(at / "bInterfaceNumber");
            // The first ancestor with idVendor and idProduct is taken as the owning device, and
            // the interface number found below it is returned with it.
            if (auto dev = DescribeUsbDevice(at); dev)
                return std::make_pair(*dev, interfaceNumber);
            at = at.parent_path();
        }
        return std::nullopt;
    }

    void ListPorts(std::vector<PresentDevice>& devices) const
    {
        struct Tty {
            std::string name;
            UsbDevice owner;
            std::string interfaceNumber;
        };
        std::vector<Tty> ttys;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(fs::path(m_root) / "class/tty", ec)) {
            // Only serial functions of USB devices: the on-board ttyS entries are mostly
            // placeholders without hardware behind them.
            if (auto owner = OwnerOfTty(entry.path()); owner)
                ttys.push_back({entry.path().filename().string(), owner->first, owner->second});
        }
        // Sorting fixes the listing order in plain string order, so ttyACM10 sorts before ttyACM2.
        std::sort(ttys.begin(), ttys.end(), [](const Tty& a, const Tty& b) { return a.name < b.name; });
        // Counts the ttys per owning device so that interface suffixes are added only where one
        // device has more than one tty.
        std::map<fs::path, int> perDevice;
        for (const Tty& t : ttys)
            ++perDevice[t.owner.dir];
        for (const Tty& t : ttys) {
            std::string id = t.owner.instanceId;
            if (perDevice[t.owner.dir] > 1 && !t.interfaceNumber.empty()) {
                // Several serial functions on one device: tell them apart as "&MI_xx".
                const auto slash = id.rfind('\\');
                // For two ttys on USB\VID_7A3C&PID_5054\SN with interfaces 00 and 02, the ids
                // become USB\VID_7A3C&PID_5054&MI_00\SN and ...&MI_02\SN; WithoutInterface
                // reverses this.
                id = id.substr(0, slash) + "&MI_" + t.interfaceNumber + id.substr(slash);
            }
            // A tty whose name maps to no COM number, such as ttyACM40, is still listed, with an
            // empty port name.
            const int com = ComPortForTty(t.name);
            devices.push_back({id, com > 0 ? "COM" + std::to_string(com) : std::string()});
        }
    }

    // Strips any &MI_ suffix, rescans sysfs and writes "1" or "0" to the authorized attribute of
    // the first device whose id matches exactly, in path order. NeedsRestart is never returned
    // here.
    DeviceChange Authorize(const std::string& instanceId, bool on) const
    {
        const std::string wanted = WithoutInterface(instanceId);
        for (const UsbDevice& d : UsbDevices()) {
            if (d.instanceId != wanted)
                continue;
            const std::string file = (d.dir / "authorized").string();
            // The device was found, so a failed open, for example for lack of permission, is
            // reported as Failed rather than NotFound.
            FILE* f = std::fopen(file.c_str(), "w");
            if (f == nullptr)
                return DeviceChange::Failed;
            const bool written = std::fputs(on ? "1" : "0", f) >= 0;
            // The close is checked as well, because a buffered write may first fail when it is
            // flushed.
            const bool closed = std::fclose(f) == 0;
            return (written && closed) ? DeviceChange::Done : DeviceChange::Failed;
        }
        return DeviceChange::NotFound;
    }

    std::string m_root;
};

// Hot-plug events from udev (or, where no udev daemon runs, straight from the kernel).
class UdevWatch final : public DeviceWatch {
public:
    // The watch lives on the heap, so the this captured by the thread stays valid. A failed Begin
    // destroys it and returns null, and the destructor releases whatever Begin had made.
    static std::unique_ptr<UdevWatch> Start(DeviceSetup::EventCallback callback)
    {
        std::unique_ptr<UdevWatch> w(new UdevWatch(std::move(callback)));
        return w->Begin() ? std::move(w) : nullptr;
    }

    ~UdevWatch() override
    {
        // Writing to the eventfd wakes poll in Run, which then returns. Joining before the unref
        // calls ensures the thread no longer uses the monitor, and the callback is not called
        // after the destructor returns.
        if (m_thread.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto n = ::write(m_stopFd, &one, sizeof one);
            m_thread.join();
        }
        if (m_monitor != nullptr)
            udev_monitor_unref(m_monitor);
        if (m_udev != nullptr)
            udev_unref(m_udev);
        if (m_stopFd >= 0)
            ::close(m_stopFd);
    }

private:
    explicit UdevWatch(DeviceSetup::EventCallback callback) : m_callback(std::move(callback)) {}

    bool Begin()
    {
        m_stopFd = ::eventfd(0, EFD_CLOEXEC);
        m_udev = udev_new();
        if (m_stopFd < 0 || m_udev == nullptr)
            return false;
        std::error_code ec;
        // The presence of udev's control socket is taken to mean that a daemon is running.
        const char* source = fs::exists("/run/udev/control", ec) ? "udev" : "kernel";
        m_monitor = udev_monitor_new_from_netlink(m_udev, source);
        if (m_monitor == nullptr)
            return false;
        // Only whole USB devices and tty devices pass the filter, so events for USB interfaces are
        // not delivered.
        if (udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "usb", "usb_device") < 0 ||
            udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "tty", nullptr) < 0 ||
            udev_monitor_enable_receiving(m_monitor) < 0)
            return false;
        // The thread starts last, after every step that can fail, so a failed Begin never leaves a
        // thread to stop.
        m_thread = std::thread([this] { Run(); });
        return true;
    }

    void Run()
    {
        const int monitorFd = udev_monitor_get_fd(m_monitor);
        for (;;) {
            pollfd fds[2] = {{m_stopFd, POLLIN, 0}, {monitorFd, POLLIN, 0}};
            // With no time-out, only the stop eventfd or a monitor event wakes the loop; any poll
            // error other than EINTR ends the watch without notice.
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            // A stop request takes precedence over pending events. The eventfd is never read, so
            // it stays readable.
            if (fds[0].revents != 0)
                return;
            if ((fds[1].revents & POLLIN) == 0)
                continue;
            udev_device* dev = udev_monitor_receive_device(m_monitor);
            if (dev == nullptr)
                continue;
            const char* action = udev_device_get_action(dev);
            DeviceEvent event;
            bool known = true;
            // Only add and remove become events; bind, change and any other actions are dropped.
            if (action != nullptr && std::strcmp(action, "add") == 0)
                event.kind = DeviceEventKind::Arrival;
            else if (action != nullptr && std::strcmp(action, "remove") == 0)
                event.kind = DeviceEventKind::Removal;
            else
                known = false;
            if (known) {
                // The callback runs on the watcher thread, so it must not destroy this watch,
                // because the destructor would then join the very thread it runs on.
                event.instanceId = InstanceIdOf(dev);
                m_callback(event);
            }
            udev_device_unref(dev);
        }
    }

    // The event's PRODUCT property ("7a3c/5054/100") is there on removal too.
    static std::string InstanceIdOf(udev_device* dev)
    {
        // PRODUCT is unpadded hex, so "7a3c/5054/100" gives vid 0x7A3C and pid 0x5054. Without
        // ID_SERIAL_SHORT the serial falls back to the sysfs name, like the directory-name
        // fallback in DescribeUsbDevice.
        const char* product = udev_device_get_property_value(dev, "PRODUCT");
        if (product == nullptr)
            return {};
        unsigned vid = 0, pid = 0;
        if (std::sscanf(product, "%x/%x", &vid, &pid) != 2)
            return {};
        const char* serial = udev_device_get_property_value(dev, "ID_SERIAL_SHORT");
        const char* sysname = udev_device_get_sysname(dev);
        return MakeInstanceId(vid, pid, serial != nullptr ? serial : (sysname != nullptr ? sysname : ""));
    }

    DeviceSetup::EventCallback m_callback;
    int m_stopFd = -1;
    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;
    std::thread m_thread;
};

std::unique_ptr<DeviceWatch> LinuxDeviceSetup::Watch(EventCallback callback)
{
    return UdevWatch::Start(std::move(callback));
}

} // namespace

std::unique_ptr<DeviceSetup> MakeLinuxDeviceSetup(std::string sysfsRoot)
{
    return std::make_unique<LinuxDeviceSetup>(std::move(sysfsRoot));
}

} // namespace platform
