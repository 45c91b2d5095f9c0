// The device-setup service: the USB functions present on this machine, switching one off
// and on again, and hot-plug notification. One backend per file:
//   DeviceSetupLinux.cpp  sysfs (listing, disable/enable) and libudev (hot-plug)
//   DeviceSetupSim.cpp    the simulator's control socket (TESSARY_SIM=DIR)
// GetDeviceSetup() picks one: the simulator's when TESSARY_SIM is set, else Linux.
//
// Instance ids look like the platform's device-manager ids, so that "7A3C" (vendor) and
// "5054"/"54DF" (product) occur in them: USB\VID_7A3C&PID_5054\<serial>, vendor and
// product as four upper-case hex digits. A serial function's port name is "COM<n>".
//
// Thread safety: every operation may be called from any thread at any time.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct PresentDevice {
    std::string instanceId;
    std::string portName; // "COM7" for a serial function; "" when the device has none

    bool operator==(const PresentDevice&) const = default;
};

enum class DeviceChange {
    Done,         // the device is now disabled / enabled
    NeedsRestart, // accepted, but takes effect only after a restart of the machine
    NotFound,     // no present device carries that instance id
    Failed,       // the device is there but the change was refused (permissions, I/O)
};

enum class ListResult {
    Ok,
    UnknownClass, // the backend has no setup class of that name
    Failed,       // the service could not be asked
};

enum class DeviceEventKind { Arrival, Removal };

struct DeviceEvent {
    DeviceEventKind kind = DeviceEventKind::Arrival;
    std::string instanceId; // as far as the backend can tell; may be empty on removal
};

// Ends a watch when destroyed; the callback is not called once the destructor has returned.
class DeviceWatch {
public:
    virtual ~DeviceWatch() = default;
};

class DeviceSetup {
public:
    virtual ~DeviceSetup() = default;

    // Present devices of setup class "Ports" (serial functions: instance id and port name)
    // or "USB" (USB devices: instance id only), in the backend's order.
    virtual ListResult ListPresent(const std::string& setupClass, std::vector<PresentDevice>& devices) = 0;

    // Switch a device off or on, like disabling it in a device manager.
    virtual DeviceChange Disable(const std::string& instanceId) = 0;
    virtual DeviceChange Enable(const std::string& instanceId) = 0;

    // Calls `callback` on a watcher thread for every arrival and removal of a USB device or
    // serial function until the returned object is destroyed. Null when watching cannot
    // start. The controller posts WM_DEVICECHANGE to the dialog from the callback.
    using EventCallback = std::function<void(const DeviceEvent&)>;
    virtual std::unique_ptr<DeviceWatch> Watch(EventCallback callback) = 0;
};

// The backend for this process: simulator when TESSARY_SIM is set, else Linux. Chosen at
// the first call; lives until the process ends.
DeviceSetup& GetDeviceSetup();

// Replaces the process's backend (tests); null restores the automatic choice at next use.
// Not to be called while another thread uses the service.
void SetDeviceSetupForTesting(std::unique_ptr<DeviceSetup> backend);

// The backends, for the selector and for tests.
std::unique_ptr<DeviceSetup> MakeLinuxDeviceSetup(std::string sysfsRoot = "/sys");
std::unique_ptr<DeviceSetup> MakeSimDeviceSetup(std::string simDir);

} // namespace platform
