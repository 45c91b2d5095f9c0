// Lists the handset's USB functions present on this machine, through the device-setup
// service, and counts the devices of the class that are not the handset.
#pragma once

#include <cstddef>
#include <vector>

constexpr const char kHandsetVendorId[] = "7A3C";
constexpr const char kSerialProductId[] = "5054";
constexpr const char kDfuProductId[] = "54DF";

struct DeviceEntry {
    static constexpr std::size_t kTextSize = 260;
    char szPortName[kTextSize] = {};   // "COM7"; empty for a DFU device
    char szInstanceId[kTextSize] = {};
};

// Port number of an entry: the decimal number after the first three characters ("COM").
int PortNumberOf(const DeviceEntry& entry);

// Fills `entries` (emptied first) with the handset's functions of setup class `className`
// ("Ports": serial functions with a port name; "USB": the handset in DFU mode) and returns
// their number. The counters, when given, receive the devices without the handset's vendor
// id and those with it but another product id. A null `entries` returns 0 at once.
int ScanUsbDevices(std::vector<DeviceEntry>* entries, const char* className, int* wrongVid, int* wrongPid);
