/*
 * Emulates a DFU-mode USB device as a state machine driven one control transfer at a time. Control
 * handles injected stalls and standard requests first, then enforces the busy window set by the
 * last GETSTATUS, then dispatches class requests to Dnload, Upload, GetStatus or inline cases.
 * Download blocks accumulate in m_download, but their outcome is reported only by the following
 * GETSTATUS. The first GETSTATUS after a zero-length DNLOAD runs Manifest, which checks the file
 * and moves it into m_app or m_loader. Stalls return kUsbErrorPipe, and Reset returns to dfuIDLE,
 * requesting a restart after a stored manifest.
 */
#include "sim/DfuDevice.h"

#include <algorithm>
#include <cstring>

namespace sim {

using namespace dfu;

namespace {

// A host sleeps the poll time-out on its own clock; allow for millisecond rounding.
constexpr std::uint64_t kPollSlackMs = 2;

constexpr std::uint8_t kReqGetStatus = 0, kReqGetDescriptor = 6, kReqGetConfiguration = 8,
                       kReqSetConfiguration = 9, kReqGetInterface = 10, kReqSetInterface = 11;

// Little-endian, as USB descriptors use: 0x0110 is appended as 0x10 then 0x01.
void Put16(std::vector<std::uint8_t>& v, std::uint16_t x)
{
    v.push_back(static_cast<std::uint8_t>(x));
    v.push_back(static_cast<std::uint8_t>(x >> 8));
}

} // namespace

CDfuDevice::CDfuDevice(Config config) : m_cfg(config) {}

void CDfuDevice::ClearFaults()
{
    m_failBlock.reset();
    m_failManifest.reset();
    m_stallNext = 0;
}

std::vector<std::uint8_t> CDfuDevice::DeviceDescriptor() const
{
    // 18 bytes in all: length and type, bcdUSB, a zero class triple (class defined per interface),
    // packet size 64, the three ids, then no string indices and one configuration.
    std::vector<std::uint8_t> d{18, kDescDevice};
    Put16(d, 0x0110);                  // bcdUSB
    d.insert(d.end(), {0, 0, 0, 64});  // class, subclass, protocol, bMaxPacketSize0
    Put16(d, m_cfg.vendorId);
    Put16(d, m_cfg.productId);
    Put16(d, m_cfg.bcdDevice);
    d.insert(d.end(), {0, 0, 0, 1});   // no strings, one configuration
    return d;
}

std::vector<std::uint8_t> CDfuDevice::ConfigurationDescriptor() const
{
    // A wTotalLength of 27 covers the three 9-byte descriptors that follow: configuration,
    // interface and DFU functional.
    std::vector<std::uint8_t> d{9, kDescConfiguration};
    Put16(d, 27);
    // One interface, configuration value 1, no string, attributes 0x80 and bMaxPower 50 in 2 mA
    // units, which is 100 mA.
    d.insert(d.end(), {1, 1, 0, 0x80, 50});
    // DFU-mode interface: class 0xFE (application specific), subclass 1, protocol 2.
    d.insert(d.end(), {9, kDescInterface, 0, 0, 0, 0xFE, 0x01, 0x02, 0});
    // Download and upload are allowed but the device is not manifestation-tolerant, so after a
    // manifest it waits for a reset. The descriptor then gives the detach time-out, wTransferSize
    // and bcdDFU 1.1.
    d.insert(d.end(), {9, kDescDfuFunctional, static_cast<std::uint8_t>(bitCanDnload | bitCanUpload)});
    Put16(d, m_cfg.detachTimeoutMs);
    Put16(d, m_cfg.transferSize);
    Put16(d, 0x0110);
    return d;
}

CDfuDevice::Result CDfuDevice::Stall(bool toError)
{
    // Every stall is counted, but only toError moves the device to dfuERROR, which CLRSTATUS or
    // Reset must then leave.
    ++m_counters.stalls;
    if (toError)
        Error(errSTALLEDPKT);
    return {simwire::kUsbErrorPipe, {}};
}

void CDfuDevice::Error(std::uint8_t status)
{
    m_state = dfuERROR;
    m_status = status;
    // A block still waiting for its GETSTATUS is forgotten, so that block's verdict cannot replace
    // this error.
    m_blockPending = false;
}

CDfuDevice::Result CDfuDevice::Control(const simwire::ControlSetup& s, const std::uint8_t* data, std::size_t len,
                                       std::uint64_t nowMs)
{
    // Injected stalls take precedence over everything else and leave the state untouched.
    if (m_stallNext > 0) {
        --m_stallNext;
        return Stall(false);
    }
    // Type bits of zero mean a standard request. With the direction bit masked, 0x21 is a class
    // request to an interface, and only interface 0 exists.
    if ((s.bmRequestType & 0x60) == 0x00)
        return Standard(s, data, len);
    if ((s.bmRequestType & 0x7F) != 0x21 || s.wIndex != 0)
        return Stall(false); // not a class request to our interface

    // Inside a poll time-out the device is busy and answers nothing.
    if (m_state == dfuDNBUSY || m_state == dfuMANIFEST) {
        // With the 2 ms slack: dnloadPollMs 5 answered at 100 sets m_busyUntil to 105. A request
        // at 102 stalls (104 < 105); one at 103 is served after the state becomes m_afterBusy.
        if (nowMs + kPollSlackMs < m_busyUntil)
            return Stall(true);
        m_state = m_afterBusy;
        m_status = m_afterStatus;
    }
    // After a stored manifest only status queries are served. Everything else stalls without
    // entering dfuERROR, so the state lasts until Reset.
    if (m_state == dfuMANIFEST_WAIT_RESET && s.bRequest != kGetStatus && s.bRequest != kGetState)
        return Stall(false); // only a reset gets it out of here

    const bool in = (s.bmRequestType & 0x80) != 0;
    switch (s.bRequest) {
    case kDnload:
        if (in)
            return Stall(true);
        return Dnload(s, data, len, nowMs);
    case kUpload:
        if (!in)
            return Stall(true);
        return Upload(s);
    case kGetStatus:
        // All six status bytes must fit in wLength.
        if (!in || s.wLength < 6)
            return Stall(true);
        return GetStatus(nowMs);
    case kGetState:
        if (!in || s.wLength < 1)
            return Stall(true);
        return {1, {m_state}};
    case kClrStatus:
        // CLRSTATUS is valid only in dfuERROR.
        if (in || m_state != dfuERROR)
            return Stall(true);
        m_state = dfuIDLE;
        m_status = OK;
        return {0, {}};
    case kAbort:
        if (in)
            return Stall(true);
        // ABORT discards any partial download, so the next DNLOAD starts a new file with block 0.
        if (m_state == dfuIDLE || m_state == dfuDNLOAD_SYNC || m_state == dfuDNLOAD_IDLE ||
            m_state == dfuMANIFEST_SYNC || m_state == dfuUPLOAD_IDLE) {
            m_state = dfuIDLE;
            m_status = OK;
            m_download.clear();
            m_blockPending = false;
            return {0, {}};
        }
        return Stall(true);
    case kDetach:
    default:
        return Stall(true);
    }
}

CDfuDevice::Result CDfuDevice::Standard(const simwire::ControlSetup& s, const std::uint8_t*, std::size_t)
{
    const bool in = (s.bmRequestType & 0x80) != 0;
    const auto reply = [&](std::vector<std::uint8_t> d) -> Result {
        // The reply is cut to what the host asked for. A 9-byte request for the configuration
        // descriptor gets only its header, whose wTotalLength of 27 tells the host how much to ask
        // for next.
        if (d.size() > s.wLength)
            d.resize(s.wLength);
        const auto n = static_cast<std::int32_t>(d.size());
        return {n, std::move(d)};
    };
    switch (s.bRequest) {
    case kReqGetDescriptor:
        if (!in)
            break;
        if ((s.wValue >> 8) == kDescDevice)
            return reply(DeviceDescriptor());
        // Only configuration index 0 exists; string and other descriptor types fall through to a
        // stall.
        if ((s.wValue >> 8) == kDescConfiguration && (s.wValue & 0xFF) == 0)
            return reply(ConfigurationDescriptor());
        break;
    case kReqGetStatus:
        if (in)
            return reply({0, 0});
        break;
    case kReqGetConfiguration:
        if (in)
            return reply({m_configuration});
        break;
    case kReqSetConfiguration:
        if (!in && s.wValue <= 1) {
            m_configuration = static_cast<std::uint8_t>(s.wValue);
            return {0, {}};
        }
        break;
    case kReqGetInterface:
        if (in && s.wIndex == 0)
            return reply({0});
        break;
    case kReqSetInterface:
        if (!in && s.wIndex == 0 && s.wValue == 0)
            return {0, {}};
        break;
    default:
        break;
    }
    return Stall(false);
}

CDfuDevice::Result CDfuDevice::Dnload(const simwire::ControlSetup& s, const std::uint8_t* data, std::size_t len,
                                      std::uint64_t)
{
    // DNLOAD is accepted only in dfuIDLE (first block of a new file) or dfuDNLOAD_IDLE (after the
    // previous block's GETSTATUS and poll time-out). A block sent in dfuDNLOAD_SYNC stalls into
    // dfuERROR.
    if (m_state != dfuIDLE && m_state != dfuDNLOAD_IDLE)
        return Stall(true);
    if (s.wLength == 0) {
        if (m_state != dfuDNLOAD_IDLE)
            return Stall(true); // nothing to manifest
        m_state = dfuMANIFEST_SYNC;
        m_manifestStarted = false;
        return {0, {}};
    }
    // A block over wTransferSize, or one whose data is shorter than wLength, stalls.
    if (s.wLength > m_cfg.transferSize || len < s.wLength)
        return Stall(true);
    // The first block resets the file, the erase decision and the block numbering that FailBlock
    // counts against.
    if (m_state == dfuIDLE) {
        m_download.clear();
        m_targetKnown = false;
        m_blockNo = 0;
    }
    const unsigned block = m_blockNo++;
    ++m_counters.blocks;
    m_blockError = OK;
    // An overflowing block is not appended, yet it is still acknowledged here and fails with
    // errADDRESS at the next GETSTATUS. With 8 MiB allowed and 8 MiB minus 512 held, a 1024-byte
    // block fails this way.
    if (m_download.size() + s.wLength > m_cfg.maxFileBytes)
        m_blockError = errADDRESS;
    else
        m_download.insert(m_download.end(), data, data + s.wLength);
    if (m_failBlock && *m_failBlock == block) {
        m_blockError = m_failStatus;
        m_failBlock.reset();
    }
    // Runs once per download, as soon as the kind field has arrived. The target stays erased even
    // if the file later fails its check.
    if (!m_targetKnown && m_download.size() >= imageformat::kDfuKind + 4) {
        EraseTarget();
        m_targetKnown = true;
    }
    m_state = dfuDNLOAD_SYNC;
    m_blockPending = true;
    return {static_cast<std::int32_t>(s.wLength), {}};
}

// The first bytes tell which firmware comes; the old one is gone from then on.
void CDfuDevice::EraseTarget()
{
    const std::uint8_t* d = m_download.data();
    // Without the magic nothing is erased, and Manifest's check decides about the file.
    if (std::memcmp(d, imageformat::kDfuMagic, 8) != 0)
        return;
    if (std::memcmp(d + imageformat::kDfuKind, imageformat::kDfuKindLoader, 4) == 0)
        m_loader.clear();
    else if (std::memcmp(d + imageformat::kDfuKind, imageformat::kDfuKindApp, 4) == 0)
        m_app.clear();
}

CDfuDevice::Result CDfuDevice::GetStatus(std::uint64_t nowMs)
{
    std::uint32_t poll = 0;
    // Trace with dnloadPollMs 5. DNLOAD enters dfuDNLOAD_SYNC, and the next GETSTATUS answers
    // dfuDNBUSY with a 5 ms poll. After 5 ms, the next request restores dfuDNLOAD_SYNC with no
    // block pending, and that GETSTATUS answers dfuDNLOAD_IDLE. A pending block error skips the
    // busy phase and answers dfuERROR.
    if (m_state == dfuDNLOAD_SYNC) {
        if (m_blockPending) {
            m_blockPending = false;
            if (m_blockError != OK) {
                Error(m_blockError);
            } else if (m_cfg.dnloadPollMs != 0) {
                m_state = dfuDNBUSY;
                poll = m_cfg.dnloadPollMs;
                m_busyUntil = nowMs + poll;
                m_afterBusy = dfuDNLOAD_SYNC;
                m_afterStatus = OK;
            } else {
                m_state = dfuDNLOAD_IDLE;
            }
        } else {
            m_state = dfuDNLOAD_IDLE;
        }
    } else if (m_state == dfuMANIFEST_SYNC && !m_manifestStarted) {
        m_manifestStarted = true;
        Manifest();
        m_state = dfuMANIFEST;
        poll = m_cfg.manifestPollMs;
        m_busyUntil = nowMs + poll;
    }
    // The six bytes are bStatus, the 24-bit little-endian bwPollTimeout, bState and iString 0; a
    // poll of 200 gives C8 00 00.
    std::vector<std::uint8_t> d{m_status, static_cast<std::uint8_t>(poll), static_cast<std::uint8_t>(poll >> 8),
                                static_cast<std::uint8_t>(poll >> 16), m_state, 0};
    return {6, std::move(d)};
}

void CDfuDevice::Manifest()
{
    const imageformat::DfuStatus st = imageformat::CheckDfuFile(m_download.data(), m_download.size());
    std::uint8_t status = OK;
    // An injected manifest fault overrides the file's own verdict and is used once.
    if (m_failManifest) {
        status = *m_failManifest;
        m_failManifest.reset();
    } else if (!st.valid) {
        // The reason text picks the status: one mentioning a checksum or CRC gives errVERIFY,
        // anything else errFILE.
        const bool crc = st.reason.find("checksum") != std::string::npos || st.reason.find("CRC") != std::string::npos;
        status = crc ? errVERIFY : errFILE;
    }
    if (status != OK) {
        ++m_counters.badFiles;
        m_afterBusy = dfuERROR;
        m_afterStatus = status;
    } else {
        ++m_counters.downloads;
        // The file moves into the slot its kind names, and m_download is cleared whatever the
        // outcome.
        if (st.kind == imageformat::DfuKind::Loader)
            m_loader = std::move(m_download);
        else
            m_app = std::move(m_download);
        m_afterBusy = dfuMANIFEST_WAIT_RESET;
        m_afterStatus = OK;
    }
    m_download.clear();
}

CDfuDevice::Result CDfuDevice::Upload(const simwire::ControlSetup& s)
{
    if (m_state != dfuIDLE && m_state != dfuUPLOAD_IDLE)
        return Stall(true);
    if (s.wLength > m_cfg.transferSize)
        return Stall(true);
    if (m_state == dfuIDLE)
        m_uploadPos = 0;
    // n is what is left of the application after m_uploadPos, capped at wLength. For example, 2500
    // bytes read with wLength 1024 come as 1024, 1024, then 452, and that short packet ends the
    // upload.
    const std::size_t n = std::min<std::size_t>(s.wLength, m_app.size() - std::min(m_uploadPos, m_app.size()));
    std::vector<std::uint8_t> d(m_app.begin() + static_cast<std::ptrdiff_t>(m_uploadPos),
                                m_app.begin() + static_cast<std::ptrdiff_t>(m_uploadPos + n));
    m_uploadPos += n;
    // A short packet ends the upload.
    m_state = n < s.wLength ? dfuIDLE : dfuUPLOAD_IDLE;
    return {static_cast<std::int32_t>(n), std::move(d)};
}

std::int32_t CDfuDevice::Reset(std::uint64_t)
{
    ++m_counters.resets;
    // A reset inside the manifest poll time-out also counts once the file was stored, because
    // m_afterBusy already holds dfuMANIFEST_WAIT_RESET.
    const bool manifested = m_state == dfuMANIFEST_WAIT_RESET ||
                            (m_state == dfuMANIFEST && m_afterBusy == dfuMANIFEST_WAIT_RESET);
    if (manifested)
        m_restart = true;
    // From any state, dfuERROR included, the device returns to dfuIDLE with configuration 1 and
    // any partial download dropped; stored firmware stays.
    m_state = dfuIDLE;
    m_status = OK;
    m_download.clear();
    m_blockPending = false;
    m_configuration = 1;
    return 0;
}

} // namespace sim
