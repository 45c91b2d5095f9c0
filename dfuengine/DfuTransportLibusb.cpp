// DFU transport over libusb: real USB devices.
#include "dfuengine/DfuTransport.h"

#include <libusb.h>

#include <cstdio>
#include <mutex>

namespace dfu {

namespace {

// "usb-<bus>-<port path>", e.g. "usb-1-2.3": where the device is plugged in.
std::string NameOf(libusb_device* dev)
{
    // At most eight levels of port numbers; libusb_get_port_numbers returns a negative error when
    // the path does not fit.
    std::uint8_t ports[8];
    const int depth = libusb_get_port_numbers(dev, ports, sizeof ports);
    std::string name = "usb-" + std::to_string(libusb_get_bus_number(dev));
    if (depth <= 0)
        return name + "-0";
    for (int i = 0; i < depth; ++i)
        name += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
    return name;
}

// The DFU interface of a device (from any of its configurations); -1 when it has none.
int DfuInterfaceOf(libusb_device* dev, const libusb_device_descriptor& desc)
{
    // Configurations are tried in order, and the first one holding an interface with the DFU class
    // and subclass decides; an unreadable configuration is skipped, not fatal.
    for (std::uint8_t c = 0; c < desc.bNumConfigurations; ++c) {
        libusb_config_descriptor* config = nullptr;
        if (libusb_get_config_descriptor(dev, c, &config) != 0 || config == nullptr)
            continue;
        int found = -1;
        for (int i = 0; i < config->bNumInterfaces && found < 0; ++i) {
            const libusb_interface& itf = config->interface[i];
            for (int a = 0; a < itf.num_altsetting; ++a) {
                const libusb_interface_descriptor& alt = itf.altsetting[a];
                if (alt.bInterfaceClass == kDfuInterfaceClass && alt.bInterfaceSubClass == kDfuInterfaceSubclass) {
                    found = alt.bInterfaceNumber;
                    break;
                }
            }
        }
        // Freed before the early return below, since the interface number has already been copied
        // out.
        libusb_free_config_descriptor(config);
        if (found >= 0)
            return found;
    }
    return -1;
}

class LibusbDevice final : public DfuDevice {
public:
    LibusbDevice(libusb_device_handle* handle, int interfaceNumber)
        : m_handle(handle), m_interface(interfaceNumber)
    {
    }
    ~LibusbDevice() override
    {
        // Only an interface that Claim took is released; the handle is closed in every case.
        if (m_claimed)
            libusb_release_interface(m_handle, m_interface);
        libusb_close(m_handle);
    }

    bool Claim()
    {
        // Auto-detach lets the claim succeed while a kernel driver holds the interface; libusb
        // re-attaches the driver on release.
        libusb_set_auto_detach_kernel_driver(m_handle, 1);
        m_claimed = libusb_claim_interface(m_handle, m_interface) == 0;
        return m_claimed;
    }

    int Control(const ControlSetup& s, std::uint8_t* data, unsigned timeoutMs) override
    {
        return libusb_control_transfer(m_handle, s.bmRequestType, s.bRequest, s.wValue, s.wIndex, data, s.wLength,
                                       timeoutMs);
    }

    int Reset() override
    {
        const int r = libusb_reset_device(m_handle);
        // A device that comes back as another device (DFU mode left) has done what was asked.
        return r == LIBUSB_ERROR_NOT_FOUND ? 0 : r;
    }

private:
    libusb_device_handle* m_handle;
    int m_interface;
    bool m_claimed = false;
};

class LibusbTransport final : public DfuTransport {
public:
    LibusbTransport()
    {
        // A failed init leaves m_context null, so Walk returns false: List reports failure and
        // Open returns null.
        if (libusb_init(&m_context) != 0)
            m_context = nullptr;
    }
    ~LibusbTransport() override
    {
        if (m_context != nullptr)
            libusb_exit(m_context);
    }

    bool List(std::vector<DeviceInfo>& devices) override
    {
        devices.clear();
        // The visitor returns false, so every DFU-capable device is listed.
        return Walk([&](libusb_device* dev, const libusb_device_descriptor& desc, int itf) {
            devices.push_back({NameOf(dev), desc.idVendor, desc.idProduct, itf});
            return false;
        });
    }

    std::unique_ptr<DfuDevice> Open(const std::string& name) override
    {
        std::unique_ptr<DfuDevice> opened;
        // A failed listing and a missing name both leave `opened` null.
        Walk([&](libusb_device* dev, const libusb_device_descriptor&, int itf) {
            if (NameOf(dev) != name)
                return false;
            libusb_device_handle* handle = nullptr;
            if (libusb_open(dev, &handle) == 0 && handle != nullptr) {
                // When Claim fails, this object goes out of scope and its destructor closes the
                // handle.
                auto device = std::make_unique<LibusbDevice>(handle, itf);
                if (device->Claim())
                    opened = std::move(device);
            }
            // Returning true ends the walk at the first device with that name, whether or not it
            // could be opened.
            return true;
        });
        return opened;
    }

private:
    // Calls `visit` for each DFU-capable device until it returns true.
    template <typename Visit>
    bool Walk(Visit visit)
    {
        if (m_context == nullptr)
            return false;
        // List and Open may run on different threads; the lock keeps their walks of the shared
        // context apart.
        std::lock_guard<std::mutex> hold(m_lock);
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(m_context, &list);
        if (count < 0)
            return false;
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device_descriptor desc{};
            if (libusb_get_device_descriptor(list[i], &desc) != 0)
                continue;
            const int itf = DfuInterfaceOf(list[i], desc);
            if (itf >= 0 && visit(list[i], desc, itf))
                break;
        }
        // Passing 1 drops the list's device references; a handle opened during the walk keeps its
        // own.
        libusb_free_device_list(list, 1);
        return true;
    }

    libusb_context* m_context = nullptr;
    std::mutex m_lock;
};

} // namespace

std::unique_ptr<DfuTransport> MakeLibusbDfuTransport() { return std::make_unique<LibusbTransport>(); }

} // namespace dfu
