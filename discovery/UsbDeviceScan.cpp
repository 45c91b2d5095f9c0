/*
 * Lists the present devices of one setup class and keeps those whose instance id contains the
 * handset's vendor id and the product id for that class. For each it copies the instance id and,
 * for serial functions, the port name into fixed-size entries. Devices that do not match go to the
 * optional counters, which Enumerate uses to choose its error message.
 */
#include "discovery/UsbDeviceScan.h"

#include "app/RunLog.h"
#include "platform/DeviceSetup.h"

#include <cstdlib>
#include <cstring>
#include <string>

int PortNumberOf(const DeviceEntry& entry)
{
    // Example: "COM12" gives 12; a name shorter than three characters, or one with no digits after
    // them, gives 0.
    if (std::strlen(entry.szPortName) < 3)
        return 0;
    return std::atoi(entry.szPortName + 3);
}

int ScanUsbDevices(std::vector<DeviceEntry>* entries, const char* className, int* wrongVid, int* wrongPid)
{
    if (entries == nullptr)
        return 0;
    if (wrongVid != nullptr)
        *wrongVid = 0;
    if (wrongPid != nullptr)
        *wrongPid = 0;
    entries->clear();
    LogText("USB scan");

    const std::string setupClass = className != nullptr ? className : "";
    std::vector<platform::PresentDevice> present;
    // An unknown class or a failed listing returns 0, with entries already emptied and counters at
    // 0.
    switch (platform::GetDeviceSetup().ListPresent(setupClass, present)) {
    case platform::ListResult::Ok:
        break;
    case platform::ListResult::UnknownClass:
        LogText("0 size");
        return 0;
    case platform::ListResult::Failed:
        LogText("invalid dev handle");
        return 0;
    }

    std::vector<DeviceEntry> found;
    for (const platform::PresentDevice& device : present) {
        // An id that does not fit the 260-character field cannot be read.
        if (device.instanceId.empty() || device.instanceId.size() >= DeviceEntry::kTextSize) {
            LogText("setup fail");
            continue;
        }
        const std::string& id = device.instanceId;
        LogPrintf("Inst ID: %s", id.c_str());
        // A substring search, so the vendor id may appear anywhere in the instance id.
        if (id.find(kHandsetVendorId) == std::string::npos) {
            if (wrongVid != nullptr)
                ++*wrongVid;
            continue;
        }
        if (setupClass == "Ports") {
            if (id.find(kSerialProductId) != std::string::npos) {
                // A serial function without a usable port name is skipped silently.
                if (device.portName.empty() || device.portName.size() >= DeviceEntry::kTextSize)
                    continue;
                DeviceEntry entry;
                // Both lengths were checked to be below kTextSize, so size + 1 bytes fit and
                // include the terminator.
                std::memcpy(entry.szPortName, device.portName.c_str(), device.portName.size() + 1);
                std::memcpy(entry.szInstanceId, id.c_str(), id.size() + 1);
                found.push_back(entry);
                LogPrintf("Found %s", entry.szPortName);
            } else if (wrongPid != nullptr) {
                ++*wrongPid;
            }
        } else if (setupClass == "USB") {
            if (id.find(kDfuProductId) != std::string::npos) {
                DeviceEntry entry;
                std::memcpy(entry.szInstanceId, id.c_str(), id.size() + 1);
                found.push_back(entry);
                LogPrintf("Found %s", entry.szInstanceId);
            } else if (wrongPid != nullptr) {
                ++*wrongPid;
            }
        }
    }

    *entries = std::move(found);
    LogText("USB scan complete");
    return static_cast<int>(entries->size());
}
