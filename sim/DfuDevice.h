// The BlueCore application processor in DFU mode: a USB DFU 1.1 device (DFU-mode
// interface, class 0xFE subclass 1 protocol 2) that takes a DFU file by download and
// keeps it as the loader or application firmware.
//
// Use (the simulator core serves it on a DFU socket, simwire::kDfuControl frames):
//   CDfuDevice dfu;
//   CDfuDevice::Result r = dfu.Control(setup, data, len, now);  // r.result, r.data
//   dfu.Reset(now);                                             // simwire::kDfuReset
//   if (dfu.TakeRestartRequest()) ...   // reset after a completed manifest: the handset
//                                       //   restarts and runs what it now holds
//   dfu.Application(), dfu.Loader(), ApplicationStatus(), LoaderStatus()
// Results follow simwire: bytes transferred, or simwire::kUsbErrorPipe for a stall.
//
// Download: DNLOAD blocks (at most wTransferSize bytes) are appended in order; each is
// followed by GETSTATUS answering dfuDNBUSY with bwPollTimeout, and after that time
// dfuDNLOAD-IDLE. A request inside the poll time-out stalls (dfuERROR, errSTALLEDPKT).
// Once the header shows whether a loader or an application comes, that firmware is
// erased. A zero-length DNLOAD starts the manifest: GETSTATUS answers dfuMANIFEST with
// the manifest poll time, the file is checked (magic, header, payload CRC and, when
// present, the DFU suffix and its CRC) and stored; then dfuMANIFEST-WAIT-RESET until the
// host resets the device. A bad file ends in dfuERROR with errFILE (or errVERIFY for a
// CRC), leaving that firmware erased. UPLOAD returns the application image. DETACH is
// not valid in DFU mode and stalls, as the standard's state table has it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/protocol/ImageFormat.h"
#include "sim/protocol/SimWire.h"

namespace sim {

// DFU 1.1 names, declared once.
namespace dfu {
// Class requests.
constexpr std::uint8_t kDetach = 0, kDnload = 1, kUpload = 2, kGetStatus = 3, kClrStatus = 4, kGetState = 5,
                       kAbort = 6;
// States (bState).
constexpr std::uint8_t appIDLE = 0, appDETACH = 1, dfuIDLE = 2, dfuDNLOAD_SYNC = 3, dfuDNBUSY = 4,
                       dfuDNLOAD_IDLE = 5, dfuMANIFEST_SYNC = 6, dfuMANIFEST = 7, dfuMANIFEST_WAIT_RESET = 8,
                       dfuUPLOAD_IDLE = 9, dfuERROR = 10;
// Status codes (bStatus).
constexpr std::uint8_t OK = 0x00, errTARGET = 0x01, errFILE = 0x02, errWRITE = 0x03, errERASE = 0x04,
                       errCHECK_ERASED = 0x05, errPROG = 0x06, errVERIFY = 0x07, errADDRESS = 0x08,
                       errNOTDONE = 0x09, errFIRMWARE = 0x0A, errVENDOR = 0x0B, errUSBR = 0x0C, errPOR = 0x0D,
                       errUNKNOWN = 0x0E, errSTALLEDPKT = 0x0F;
// Descriptor types.
constexpr std::uint8_t kDescDevice = 0x01, kDescConfiguration = 0x02, kDescInterface = 0x04,
                       kDescDfuFunctional = 0x21;
// bmAttributes of the functional descriptor.
constexpr std::uint8_t bitCanDnload = 0x01, bitCanUpload = 0x02, bitManifestationTolerant = 0x04,
                       bitWillDetach = 0x08;
} // namespace dfu

class CDfuDevice {
public:
    struct Config {
        std::uint16_t vendorId = imageformat::kDfuVendorId;
        std::uint16_t productId = imageformat::kDfuProductId;
        std::uint16_t bcdDevice = 0x0100;
        std::uint16_t transferSize = 1024;
        std::uint16_t detachTimeoutMs = 1000;
        std::uint32_t dnloadPollMs = 5;      // bwPollTimeout after each block
        std::uint32_t manifestPollMs = 200;  // bwPollTimeout of the manifest
        std::size_t maxFileBytes = 8u << 20;
    };

    struct Result {
        std::int32_t result = 0;
        std::vector<std::uint8_t> data;
    };

    CDfuDevice() : CDfuDevice(Config{}) {}
    explicit CDfuDevice(Config config);

    Result Control(const simwire::ControlSetup& setup, const std::uint8_t* data, std::size_t len, std::uint64_t nowMs);
    std::int32_t Reset(std::uint64_t nowMs);

    std::uint8_t State() const { return m_state; }
    std::uint8_t Status() const { return m_status; }
    bool TakeRestartRequest()
    {
        const bool was = m_restart;
        m_restart = false;
        return was;
    }

    // Stored firmware (whole DFU files as downloaded).
    const std::vector<std::uint8_t>& Application() const { return m_app; }
    const std::vector<std::uint8_t>& Loader() const { return m_loader; }
    void SetApplication(std::vector<std::uint8_t> file) { m_app = std::move(file); }
    void SetLoader(std::vector<std::uint8_t> file) { m_loader = std::move(file); }
    imageformat::DfuStatus ApplicationStatus() const { return imageformat::CheckDfuFile(m_app.data(), m_app.size()); }
    imageformat::DfuStatus LoaderStatus() const { return imageformat::CheckDfuFile(m_loader.data(), m_loader.size()); }

    // ---- faults ----
    // The download block with this 0-based number (counted from the download's start)
    // fails: GETSTATUS answers dfuERROR with `status`.
    void FailBlock(unsigned block, std::uint8_t status = dfu::errWRITE) { m_failBlock = block, m_failStatus = status; }
    // The manifest fails with `status` whatever the file.
    void FailManifest(std::uint8_t status = dfu::errFIRMWARE) { m_failManifest = status; }
    // The next n control transfers stall.
    void StallNext(unsigned n) { m_stallNext = n; }
    void ClearFaults();

    struct Counters {
        unsigned blocks = 0;
        unsigned downloads = 0;   // manifests that stored a file
        unsigned badFiles = 0;
        unsigned stalls = 0;
        unsigned resets = 0;
    };
    const Counters& GetCounters() const { return m_counters; }

    std::vector<std::uint8_t> DeviceDescriptor() const;
    std::vector<std::uint8_t> ConfigurationDescriptor() const;

private:
    Result Stall(bool toError);
    Result Standard(const simwire::ControlSetup& s, const std::uint8_t* data, std::size_t len);
    Result Dnload(const simwire::ControlSetup& s, const std::uint8_t* data, std::size_t len, std::uint64_t nowMs);
    Result GetStatus(std::uint64_t nowMs);
    Result Upload(const simwire::ControlSetup& s);
    void Error(std::uint8_t status);
    void Manifest();
    void EraseTarget();

    Config m_cfg;
    std::uint8_t m_state = dfu::dfuIDLE;
    std::uint8_t m_status = dfu::OK;
    std::uint64_t m_busyUntil = 0;
    std::uint8_t m_afterBusy = dfu::dfuIDLE;  // state when the poll time-out is over
    std::uint8_t m_afterStatus = dfu::OK;
    bool m_blockPending = false;   // a block awaits the GETSTATUS that finishes it
    std::uint8_t m_blockError = dfu::OK;
    bool m_manifestStarted = false;
    bool m_restart = false;
    std::vector<std::uint8_t> m_download;
    bool m_targetKnown = false;
    std::size_t m_uploadPos = 0;
    unsigned m_blockNo = 0;
    std::uint8_t m_configuration = 1;
    std::vector<std::uint8_t> m_app;
    std::vector<std::uint8_t> m_loader;

    std::optional<unsigned> m_failBlock;
    std::uint8_t m_failStatus = dfu::errWRITE;
    std::optional<std::uint8_t> m_failManifest;
    unsigned m_stallNext = 0;
    Counters m_counters;
};

} // namespace sim
