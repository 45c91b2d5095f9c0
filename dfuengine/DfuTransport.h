// How the DFU engine reaches DFU-capable USB functions: listing them, and for one function
// control transfers and a port reset. One backend per file:
//   DfuTransportLibusb.cpp  libusb (real devices)
//   DfuTransportSim.cpp     a simulator's DFU sockets (TESSARY_SIM=DIR)
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dfu {

// Results of transfers: bytes moved (>= 0) or one of these (libusb's codes).
constexpr int kErrorIo = -1;
constexpr int kErrorNoDevice = -4;
constexpr int kErrorTimeout = -7;
constexpr int kErrorPipe = -9; // the device stalled the request

// A function counts as DFU-capable when one of its interfaces has this class and subclass.
constexpr std::uint8_t kDfuInterfaceClass = 0xFE;
constexpr std::uint8_t kDfuInterfaceSubclass = 0x01;

struct DeviceInfo {
    std::string name; // stable while the device stays on the same port; the key for Open
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    int interfaceNumber = 0; // the DFU interface
};

struct ControlSetup {
    std::uint8_t bmRequestType = 0; // bit 7 set: device to host
    std::uint8_t bRequest = 0;
    std::uint16_t wValue = 0;
    std::uint16_t wIndex = 0;
    std::uint16_t wLength = 0;
};

class DfuDevice {
public:
    virtual ~DfuDevice() = default;
    // One control transfer; `data` holds wLength bytes (sent, or filled for IN transfers).
    virtual int Control(const ControlSetup& setup, std::uint8_t* data, unsigned timeoutMs) = 0;
    // USB port reset; 0 or an error code.
    virtual int Reset() = 0;
};

class DfuTransport {
public:
    virtual ~DfuTransport() = default;
    // The DFU-capable functions present now; false when they cannot be listed.
    virtual bool List(std::vector<DeviceInfo>& devices) = 0;
    // Null when no such function is present or it cannot be opened.
    virtual std::unique_ptr<DfuDevice> Open(const std::string& name) = 0;
};

// The transport of this process: the simulator's when TESSARY_SIM is set, else libusb.
DfuTransport& GetDfuTransport();
// Replaces it (tests); null restores the automatic choice. Not while it is in use.
void SetDfuTransportForTesting(std::unique_ptr<DfuTransport> transport);

std::unique_ptr<DfuTransport> MakeLibusbDfuTransport();
std::unique_ptr<DfuTransport> MakeSimDfuTransport(std::string simDir);

} // namespace dfu
