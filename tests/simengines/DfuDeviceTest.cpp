// The BlueCore in DFU mode, driven with USB control transfers as a DFU 1.1 host sends them.
#include <gtest/gtest.h>

#include <vector>

#include "sim/DfuDevice.h"
#include "tools/imagegen/ImageGen.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using sim::CDfuDevice;
using simwire::ControlSetup;
namespace dfu = sim::dfu;

// bmRequestType values: class request to interface 0, out and in.
constexpr std::uint8_t kOut = 0x21, kIn = 0xA1;

// Drives the simulated DFU-mode device through its Control entry point with hand-built setup
// packets, and checks its descriptors, the download-manifest-reset sequence, abort, upload, state
// errors and injected faults. DfuRig owns the device and a millisecond clock `now` that goes with
// every request. A test therefore moves `now` on by the reported poll time before the next
// GETSTATUS, as Block and Download do. Ctl is the single path to the device; GetStatus, Dnload,
// Block and Download add a host's request order on top of it, and every test or loop case builds
// its own rig. Status keeps 0xFF in bStatus and bState when a GETSTATUS stalls or returns other
// than six bytes.
struct Status {
    std::uint8_t bStatus = 0xFF;
    std::uint32_t poll = 0;
    std::uint8_t bState = 0xFF;
};

class DfuRig {
public:
    explicit DfuRig(CDfuDevice::Config cfg = {}) : dev(cfg) {}

    CDfuDevice::Result Ctl(std::uint8_t type, std::uint8_t req, std::uint16_t value, std::uint16_t length,
                           const Bytes& data = {})
    {
        // wIndex is always 0, addressing interface 0 as kOut and kIn assume; `now` is handed in so
        // the device can judge poll timeouts.
        ControlSetup s;
        s.bmRequestType = type;
        s.bRequest = req;
        s.wValue = value;
        s.wIndex = 0;
        s.wLength = length;
        return dev.Control(s, data.data(), data.size(), now);
    }
    Status GetStatus()
    {
        // A DFU GETSTATUS reply is six bytes: bStatus, a 24-bit little-endian bwPollTimeout,
        // bState and iString.
        const auto r = Ctl(kIn, dfu::kGetStatus, 0, 6);
        Status st;
        if (r.result != 6 || r.data.size() != 6)
            return st;
        st.bStatus = r.data[0];
        // Example: bytes 1..3 of E8 03 00 give a poll of 1000 ms.
        st.poll = r.data[1] | (r.data[2] << 8) | (r.data[3] << 16);
        st.bState = r.data[4];
        return st;
    }
    std::int32_t Dnload(std::uint16_t block, const Bytes& data)
    {
        // The result is the byte count taken, or a negative USB error such as kUsbErrorPipe on a
        // stall; an empty `data` sends the zero-length block that ends a download.
        return Ctl(kOut, dfu::kDnload, block, static_cast<std::uint16_t>(data.size()), data).result;
    }
    // One block as a host sends it: DNLOAD, GETSTATUS (busy), wait, GETSTATUS (idle).
    Status Block(std::uint16_t n, const Bytes& data)
    {
        EXPECT_EQ(Dnload(n, data), static_cast<std::int32_t>(data.size()));
        Status st = GetStatus();
        // Only a busy device is waited for. Moving `now` on by exactly the poll time puts the
        // second GETSTATUS at the end of the window, where it shows dfuDNLOAD_IDLE or the block's
        // error state.
        if (st.bState == dfu::dfuDNBUSY) {
            now += st.poll;
            st = GetStatus();
        }
        return st;
    }
    // The whole file; returns the state after the manifest's poll time.
    Status Download(const Bytes& file)
    {
        // Blocks use the 1024-byte wTransferSize of the functional descriptor and are numbered
        // from 0; the 1335874-byte loader file gives 1304 full blocks and a 578-byte block 1304.
        const std::size_t ts = 1024;
        std::uint16_t n = 0;
        for (std::size_t off = 0; off < file.size(); off += ts, ++n) {
            const Bytes block(file.begin() + static_cast<long>(off),
                              file.begin() + static_cast<long>(std::min(file.size(), off + ts)));
            const Status st = Block(n, block);
            // The first block that does not leave dfuDNLOAD_IDLE ends the loop, so a block error
            // is returned without sending the end of the download.
            if (st.bState != dfu::dfuDNLOAD_IDLE)
                return st;
        }
        // The zero-length DNLOAD, numbered one past the last block, ends the download. GETSTATUS
        // must then report dfuMANIFEST with its own poll time, after which the last status shows
        // dfuMANIFEST_WAIT_RESET, or dfuERROR if the manifest fails.
        EXPECT_EQ(Dnload(n, {}), 0);
        Status st = GetStatus();
        EXPECT_EQ(st.bState, dfu::dfuMANIFEST);
        now += st.poll;
        return GetStatus();
    }

    // Public so tests can preset firmware, inject faults and read results directly; `now` starts
    // at 1000 and moves only by the poll times reported.
    CDfuDevice dev;
    std::uint64_t now = 1000;
};

TEST(DfuDescriptors, device_descriptor_carries_the_handset_dfu_ids)
{
    DfuRig rig;
    // GET_DESCRIPTOR for the device descriptor (type 1 in the high byte of wValue), asking for 64
    // bytes; only its 18 bytes come back.
    const auto r = rig.Ctl(0x80, 6, 0x0100, 64);
    ASSERT_EQ(r.result, 18);
    EXPECT_EQ(r.data[0], 18);
    EXPECT_EQ(r.data[1], 1);
    // Bytes 8-9 and 10-11 are idVendor and idProduct, little endian; the DFU file suffix checked
    // in ImageFormatTest carries the same two values.
    EXPECT_EQ(r.data[8] | (r.data[9] << 8), 0x7A3C);
    EXPECT_EQ(r.data[10] | (r.data[11] << 8), 0x54DF);
    // Byte 17 is bNumConfigurations.
    EXPECT_EQ(r.data[17], 1);
}

TEST(DfuDescriptors, configuration_has_a_dfu_mode_interface_and_functional_descriptor)
{
    DfuRig rig;
    // First the 9-byte configuration header for wTotalLength at bytes 2-3, then the whole set at
    // that length.
    const auto head = rig.Ctl(0x80, 6, 0x0200, 9);
    ASSERT_EQ(head.result, 9);
    const int total = head.data[2] | (head.data[3] << 8);
    const auto r = rig.Ctl(0x80, 6, 0x0200, static_cast<std::uint16_t>(total));
    ASSERT_EQ(r.result, total);
    // Walk the descriptors.
    bool sawInterface = false, sawFunctional = false;
    // Each descriptor starts with its length and type, so the walk steps by byte 0; the ASSERT_GT
    // keeps a zero length from looping forever.
    for (std::size_t i = 0; i + 1 < r.data.size(); i += r.data[i]) {
        ASSERT_GT(r.data[i], 0);
        if (r.data[i + 1] == 0x04) {
            sawInterface = true;
            // Interface class 0xFE, subclass 1 and protocol 2 mark a DFU-mode interface.
            EXPECT_EQ(r.data[i + 5], 0xFE);
            EXPECT_EQ(r.data[i + 6], 0x01);
            EXPECT_EQ(r.data[i + 7], 0x02);
        }
        if (r.data[i + 1] == 0x21) {
            sawFunctional = true;
            // The 9-byte functional descriptor holds bmAttributes at 2, wTransferSize at 5-6 and
            // bcdDFUVersion 0x0110 at 7-8; the 1024 is both Download's block size and the limit
            // the oversize-block case exceeds.
            EXPECT_EQ(r.data[i], 9);
            EXPECT_TRUE(r.data[i + 2] & dfu::bitCanDnload);
            EXPECT_EQ(r.data[i + 5] | (r.data[i + 6] << 8), 1024);
            EXPECT_EQ(r.data[i + 7] | (r.data[i + 8] << 8), 0x0110);
        }
    }
    EXPECT_TRUE(sawInterface);
    EXPECT_TRUE(sawFunctional);
    // A request for string index 0 stalls.
    EXPECT_EQ(rig.Ctl(0x80, 6, 0x0300, 255).result, simwire::kUsbErrorPipe); // no strings
}

TEST(DfuDownload, application_file_is_downloaded_manifested_and_kept_after_reset)
{
    DfuRig rig;
    const Bytes file = imagegen::MakeDfuFile(imageformat::DfuKind::Application, "9999_4", "RU17002");
    const Status end = rig.Download(file);
    EXPECT_EQ(end.bState, dfu::dfuMANIFEST_WAIT_RESET);
    EXPECT_EQ(end.bStatus, dfu::OK);
    // The download alone raises no restart request. After Reset returns 0 there is one, the file
    // is stored byte for byte with its version, and the device is back in dfuIDLE.
    EXPECT_FALSE(rig.dev.TakeRestartRequest());
    EXPECT_EQ(rig.dev.Reset(rig.now), 0);
    EXPECT_TRUE(rig.dev.TakeRestartRequest());
    EXPECT_EQ(rig.dev.Application(), file);
    EXPECT_EQ(rig.dev.ApplicationStatus().version, "9999_4");
    EXPECT_EQ(rig.dev.State(), dfu::dfuIDLE);
}

TEST(DfuDownload, loader_file_replaces_only_the_loader)
{
    DfuRig rig;
    const Bytes app = imagegen::MakeDfuFile(imageformat::DfuKind::Application, "9999_3", "R");
    rig.dev.SetApplication(app);
    const Bytes loader = imagegen::MakeDfuFile(imageformat::DfuKind::Loader, "FFFE", "R");
    EXPECT_EQ(rig.Download(loader).bState, dfu::dfuMANIFEST_WAIT_RESET);
    EXPECT_EQ(rig.dev.Loader(), loader);
    EXPECT_EQ(rig.dev.Application(), app);
}

TEST(DfuDownload, file_without_its_suffix_is_accepted)
{
    DfuRig rig;
    Bytes file = imagegen::MakeDfuFile(imageformat::DfuKind::Loader, "FFFD", "R");
    // Drops the 16-byte DFU suffix; the loader is still accepted as valid.
    file.erase(file.end() - 16, file.end());
    EXPECT_EQ(rig.Download(file).bState, dfu::dfuMANIFEST_WAIT_RESET);
    EXPECT_TRUE(rig.dev.LoaderStatus().valid);
}

TEST(DfuDownload, damaged_file_fails_the_manifest_and_leaves_that_firmware_erased)
{
    struct Case {
        const char* name;
        std::size_t at;
        std::uint8_t status;
    } cases[] = {{"payload byte", 200000, dfu::errVERIFY}, {"suffix CRC", 1335874 - 2, dfu::errVERIFY},
                 {"suffix signature", 1335874 - 6, dfu::errFILE}};
    // Offsets into the 1335874-byte loader file: size - 2 lies in the suffix CRC and size - 6 in
    // its signature. Payload and CRC damage fail as errVERIFY, a bad signature as errFILE; each
    // case leaves the loader invalid, the application untouched and one bad file counted.
    for (const Case& c : cases) {
        DfuRig rig;
        const Bytes app = imagegen::MakeDfuFile(imageformat::DfuKind::Application, "9999_3", "R");
        rig.dev.SetApplication(app);
        // Both firmwares are preset so the test can show only the downloaded kind is lost.
        rig.dev.SetLoader(imagegen::MakeDfuFile(imageformat::DfuKind::Loader, "FFFE", "R"));
        Bytes file = imagegen::MakeDfuFile(imageformat::DfuKind::Loader, "FFFF", "R");
        file[c.at] ^= 0x20;
        const Status end = rig.Download(file);
        EXPECT_EQ(end.bState, dfu::dfuERROR) << c.name;
        EXPECT_EQ(end.bStatus, c.status) << c.name;
        EXPECT_FALSE(rig.dev.LoaderStatus().valid) << c.name;
        EXPECT_EQ(rig.dev.Application(), app) << c.name;
        // After a failed manifest the reset raises no restart request.
        rig.dev.Reset(rig.now);
        EXPECT_FALSE(rig.dev.TakeRestartRequest()) << c.name;
        EXPECT_EQ(rig.dev.GetCounters().badFiles, 1u) << c.name;
    }
}

TEST(DfuDownload, abort_mid_download_leaves_the_target_erased_and_the_device_idle)
{
    DfuRig rig;
    rig.dev.SetApplication(imagegen::MakeDfuFile(imageformat::DfuKind::Application, "9999_3", "R"));
    const Bytes file = imagegen::MakeDfuFile(imageformat::DfuKind::Application, "9999_5", "R");
    EXPECT_EQ(rig.Block(0, Bytes(file.begin(), file.begin() + 1024)).bState, dfu::dfuDNLOAD_IDLE);
    EXPECT_EQ(rig.Ctl(kOut, dfu::kAbort, 0, 0).result, 0);
    EXPECT_EQ(rig.dev.State(), dfu::dfuIDLE);
    // The preset application is gone after the abort, not restored.
    EXPECT_TRUE(rig.dev.Application().empty());
}

TEST(DfuProtocol, request_inside_the_poll_time_out_stalls_into_error_and_clrstatus_recovers)
{
    DfuRig rig;
    // A 64-byte block in dfuIDLE starts a download; GETSTATUS then reports dfuDNBUSY with a window
    // longer than 2 ms.
    ASSERT_EQ(rig.Dnload(0, Bytes(64, 1)), 64);
    const Status busy = rig.GetStatus();
    ASSERT_EQ(busy.bState, dfu::dfuDNBUSY);
    ASSERT_GT(busy.poll, 2u);
    // Same `now`, still inside the window: the request stalls, and the next GETSTATUS reports
    // dfuERROR with errSTALLEDPKT without any time passing.
    EXPECT_EQ(rig.Ctl(kIn, dfu::kGetStatus, 0, 6).result, simwire::kUsbErrorPipe);
    const Status err = rig.GetStatus();
    EXPECT_EQ(err.bState, dfu::dfuERROR);
    EXPECT_EQ(err.bStatus, dfu::errSTALLEDPKT);
    // CLRSTATUS clears the error and returns the device to dfuIDLE.
    EXPECT_EQ(rig.Ctl(kOut, dfu::kClrStatus, 0, 0).result, 0);
    EXPECT_EQ(rig.GetStatus().bState, dfu::dfuIDLE);
}

TEST(DfuProtocol, requests_not_allowed_in_a_state_stall)
{
    struct Case {
        const char* name;
        std::uint8_t type, req;
        std::uint16_t length;
    } cases[] = {
        {"zero-length download in dfuIDLE", kOut, dfu::kDnload, 0},
        {"block larger than wTransferSize", kOut, dfu::kDnload, 1025},
        {"detach in DFU mode", kOut, dfu::kDetach, 0},
        {"clrstatus without an error", kOut, dfu::kClrStatus, 0},
        {"unknown class request", kOut, 9, 0},
    };
    // Each case starts from a fresh rig in dfuIDLE; the stalled request leaves the device in
    // dfuERROR. 1025 is one byte over wTransferSize.
    for (const Case& c : cases) {
        DfuRig rig;
        const Bytes data(c.length, 0);
        EXPECT_EQ(rig.Ctl(c.type, c.req, 0, c.length, data).result, simwire::kUsbErrorPipe) << c.name;
        EXPECT_EQ(rig.GetStatus().bState, dfu::dfuERROR) << c.name;
    }
}

TEST(DfuProtocol, getstate_reports_the_state_without_changing_it)
{
    DfuRig rig;
    auto r = rig.Ctl(kIn, dfu::kGetState, 0, 1);
    ASSERT_EQ(r.result, 1);
    EXPECT_EQ(r.data[0], dfu::dfuIDLE);
    // No GETSTATUS has followed the block, so the device sits in dfuDNLOAD_SYNC and GETSTATE does
    // not move it on.
    rig.Dnload(0, Bytes(10, 0));
    r = rig.Ctl(kIn, dfu::kGetState, 0, 1);
    EXPECT_EQ(r.data.at(0), dfu::dfuDNLOAD_SYNC);
}

TEST(DfuProtocol, upload_returns_the_application_and_ends_with_a_short_packet)
{
    DfuRig rig;
    // 2500 bytes in 1024-byte requests come back as 1024, 1024 and 452. The short reply ends the
    // upload and returns the device to dfuIDLE, and after each full block it stays in
    // dfuUPLOAD_IDLE; the cap of 10 bounds the loop.
    Bytes app(2500);
    for (std::size_t i = 0; i < app.size(); ++i)
        app[i] = static_cast<std::uint8_t>(i * 7);
    rig.dev.SetApplication(app);
    Bytes got;
    for (int i = 0; i < 10; ++i) {
        const auto r = rig.Ctl(kIn, dfu::kUpload, static_cast<std::uint16_t>(i), 1024);
        ASSERT_GE(r.result, 0);
        got.insert(got.end(), r.data.begin(), r.data.end());
        if (r.result < 1024)
            break;
        EXPECT_EQ(rig.dev.State(), dfu::dfuUPLOAD_IDLE);
    }
    EXPECT_EQ(got, app);
    EXPECT_EQ(rig.dev.State(), dfu::dfuIDLE);
}

TEST(DfuFaults, failing_block_reports_its_error_status)
{
    DfuRig rig;
    // Block number 2, the third, fails with errWRITE; blocks 0 and 1 still pass.
    rig.dev.FailBlock(2, dfu::errWRITE);
    EXPECT_EQ(rig.Block(0, Bytes(1024, 0)).bState, dfu::dfuDNLOAD_IDLE);
    EXPECT_EQ(rig.Block(1, Bytes(1024, 0)).bState, dfu::dfuDNLOAD_IDLE);
    const Status st = rig.Block(2, Bytes(1024, 0));
    EXPECT_EQ(st.bState, dfu::dfuERROR);
    EXPECT_EQ(st.bStatus, dfu::errWRITE);
}

TEST(DfuFaults, failed_manifest_of_a_good_file_ends_in_error_and_stalled_transfers_recover)
{
    DfuRig rig;
    rig.dev.FailManifest(dfu::errFIRMWARE);
    const Status st = rig.Download(imagegen::MakeDfuFile(imageformat::DfuKind::Loader, "FFFE", "R"));
    EXPECT_EQ(st.bState, dfu::dfuERROR);
    EXPECT_EQ(st.bStatus, dfu::errFIRMWARE);

    DfuRig other;
    // StallNext(1) stalls the next control transfer whatever it is; the repeated GET_DESCRIPTOR
    // then returns all 18 bytes.
    other.dev.StallNext(1);
    EXPECT_EQ(other.Ctl(0x80, 6, 0x0100, 18).result, simwire::kUsbErrorPipe);
    EXPECT_EQ(other.Ctl(0x80, 6, 0x0100, 18).result, 18);
}

} // namespace
