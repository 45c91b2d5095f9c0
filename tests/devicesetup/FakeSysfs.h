// A sysfs tree built in a temporary folder, with the layout the kernel gives USB devices,
// their interfaces and their ttys.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace testing_support {

// Owns a temporary folder that the destructor removes with everything in it. Copying is deleted so
// that only one object ever removes the tree.
class FakeSysfs {
public:
    FakeSysfs()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessary-sysfs-XXXXXX").string();
        // mkdtemp fills in the XXXXXX of the pattern in place; m_root is set only when it
        // succeeds.
        if (::mkdtemp(pattern.data()) != nullptr)
            m_root = pattern;
        std::filesystem::create_directories(m_root / "bus/usb/devices");
        std::filesystem::create_directories(m_root / "class/tty");
        // Every USB device is placed below this root hub folder, which sits under a PCI path.
        m_bus = m_root / "devices/pci0000:00/0000:00:14.0/usb1";
        // The root hub's serial is its PCI address, so it lists as
        // USB\VID_1D6B&PID_0002\0000:00:14.0.
        AddDevice("usb1", "1d6b", "0002", "0000:00:14.0", m_bus);
    }
    ~FakeSysfs()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    FakeSysfs(const FakeSysfs&) = delete;
    FakeSysfs& operator=(const FakeSysfs&) = delete;

    std::string Root() const { return m_root.string(); }

    // A USB device on the root hub: "1-2" etc. An empty serial leaves the attribute out.
    std::filesystem::path AddUsbDevice(const std::string& name, const std::string& vid, const std::string& pid,
                                       const std::string& serial)
    {
        return AddDevice(name, vid, pid, serial, m_bus / name);
    }

    // A CDC ACM interface of `device` with its tty (ttyACMn).
    void AddAcm(const std::filesystem::path& device, int interfaceNumber, const std::string& tty)
    {
        const std::filesystem::path itf = AddInterface(device, interfaceNumber);
        const std::filesystem::path node = itf / "tty" / tty;
        std::filesystem::create_directories(node);
        // The tty's device link points back at the interface, and class/tty links to the tty node.
        // A backend can start at class/tty and walk up to the USB device.
        std::filesystem::create_directory_symlink(itf, node / "device");
        std::filesystem::create_directory_symlink(node, m_root / "class/tty" / tty);
    }

    // A USB serial adapter's port (ttyUSBn): the tty's device is the port below the interface.
    void AddUsbSerial(const std::filesystem::path& device, int interfaceNumber, const std::string& tty)
    {
        const std::filesystem::path itf = AddInterface(device, interfaceNumber);
        // Unlike ACM, the tty hangs below a port folder inside the interface, so its device link
        // ends one level deeper.
        const std::filesystem::path port = itf / tty;
        const std::filesystem::path node = port / "tty" / tty;
        std::filesystem::create_directories(node);
        std::filesystem::create_directory_symlink(port, node / "device");
        std::filesystem::create_directory_symlink(node, m_root / "class/tty" / tty);
    }

    // An on-board port (no USB device above it).
    void AddPlatformTty(const std::string& tty)
    {
        // Its device link ends at a platform folder with no USB device above it, which is how the
        // backend can leave it out.
        const std::filesystem::path dev = m_root / "devices/platform/serial8250";
        const std::filesystem::path node = dev / "tty" / tty;
        std::filesystem::create_directories(node);
        std::filesystem::create_directory_symlink(dev, node / "device");
        std::filesystem::create_directory_symlink(node, m_root / "class/tty" / tty);
    }

    // Returns only the first line, without the newline Write adds, so an attribute written as "0"
    // reads back as "0".
    static std::string Read(const std::filesystem::path& file)
    {
        std::ifstream in(file);
        std::string text;
        std::getline(in, text);
        return text;
    }

private:
    static void Write(const std::filesystem::path& file, const std::string& text)
    {
        // Ends each value with a newline, as kernel attributes do.
        std::ofstream(file) << text << "\n";
    }

    std::filesystem::path AddDevice(const std::string& name, const std::string& vid, const std::string& pid,
                                    const std::string& serial, const std::filesystem::path& dir)
    {
        std::filesystem::create_directories(dir);
        Write(dir / "idVendor", vid);
        Write(dir / "idProduct", pid);
        // An empty serial writes no attribute at all, so no serial can be read for the device.
        if (!serial.empty())
            Write(dir / "serial", serial);
        // Every device starts out authorized.
        Write(dir / "authorized", "1");
        std::filesystem::create_directory_symlink(dir, m_root / "bus/usb/devices" / name);
        return dir;
    }

    std::filesystem::path AddInterface(const std::filesystem::path& device, int number)
    {
        char suffix[16];
        // The interface name is the device name plus ":1.N"; for example device "1-2" with
        // interface 0 gives "1-2:1.0".
        std::snprintf(suffix, sizeof suffix, ":1.%d", number);
        const std::string name = device.filename().string() + suffix;
        const std::filesystem::path itf = device / name;
        // An interface that already exists is reused. Adding a second tty on the same interface
        // number then does not recreate the symlink, which std::filesystem would refuse with an
        // exception.
        if (!std::filesystem::exists(itf)) {
            std::filesystem::create_directories(itf);
            char num[8];
            // The interface number is two-digit lower-case hex: 2 gives "02" and 10 gives "0a".
            std::snprintf(num, sizeof num, "%02x", number);
            Write(itf / "bInterfaceNumber", num);
            std::filesystem::create_directory_symlink(itf, m_root / "bus/usb/devices" / name);
        }
        return itf;
    }

    std::filesystem::path m_root;
    std::filesystem::path m_bus;
};

} // namespace testing_support
