// The handset in DFU mode as a USB DFU 1.1 device on its DFU socket: descriptors, a
// download block by block with status polls, the manifest and the reset that ends it.
#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "SimTestSupport.h"
#include "platform/Clock.h"
#include "tools/imagegen/ImageGen.h"
#include "trelink.h"

using simtest::DfuClient;
using simtest::SimHarness;

namespace {

// Request and state codes from USB DFU 1.1: DFU_DNLOAD, DFU_GETSTATUS, and the states
// dfuDNLOAD-IDLE, dfuMANIFEST, dfuMANIFEST-WAIT-RESET and dfuERROR.
constexpr std::uint8_t kDnload = 1, kGetStatus = 3;
constexpr std::uint8_t kDnloadIdle = 5, kManifest = 7, kManifestWaitReset = 8, kError = 10;

// The parts of a GETSTATUS reply the tests use; 0xFF in bStatus and bState marks a reply that
// never came.
struct Status {
    std::uint8_t bStatus = 0xFF;
    std::uint32_t pollMs = 0;
    std::uint8_t bState = 0xFF;
};

Status GetStatus(DfuClient& dfu)
{
    // 0xA1 is a class request from the interface to the host; the reply is six bytes long.
    const auto r = dfu.Control(0xA1, kGetStatus, 0, 0, 6);
    Status s;
    if (r.result == 6 && r.data.size() == 6) {
        s.bStatus = r.data[0];
        // The poll time-out is three little-endian bytes, so 0x64 0x00 0x00 gives 100 ms.
        s.pollMs = r.data[1] | (r.data[2] << 8) | (r.data[3] << 16);
        s.bState = r.data[4];
    }
    return s;
}

// Polls until the device leaves its busy state; returns the state it settles in. Every
// poll waits the time-out that the status before it asked for.
Status Settle(DfuClient& dfu, Status s)
{
    // Stops on an error status, on a resting state (dfuIDLE, dfuDNLOAD-IDLE or
    // dfuMANIFEST-WAIT-RESET), or after 100 polls, so a stuck device cannot hang the test.
    for (int i = 0; i < 100 && s.bStatus == 0 && s.bState != kDnloadIdle && s.bState != kManifestWaitReset &&
                    s.bState != 2 /* dfuIDLE */;
         ++i) {
        // One millisecond past the requested wait, so the poll is never early.
        platform::SleepMs(s.pollMs + 1);
        s = GetStatus(dfu);
    }
    return s;
}

std::uint16_t TransferSize(DfuClient& dfu)
{
    // GET_DESCRIPTOR for the configuration descriptor (type 2 in the high byte), up to 255 bytes
    // with the interface and functional descriptors that follow it.
    const auto cfg = dfu.Control(0x80, 6, 0x0200, 0, 255);
    // Walks the descriptors by their length byte; a zero length ends the walk instead of looping
    // forever.
    for (std::size_t i = 0; i + 1 < cfg.data.size() && cfg.data[i] != 0; i += cfg.data[i])
        if (cfg.data[i + 1] == 0x21 && i + 7 <= cfg.data.size())
            return static_cast<std::uint16_t>(cfg.data[i + 5] | (cfg.data[i + 6] << 8));
    return 0;
}

// Downloads `file`; returns the state after the manifest (or where it failed).
Status Download(DfuClient& dfu, const std::vector<std::uint8_t>& file)
{
    const std::uint16_t block = TransferSize(dfu);
    EXPECT_GT(block, 0);
    if (block == 0)
        return {};
    std::uint16_t number = 0;
    // Blocks are numbered from 0 in wValue: 1000 bytes with a transfer size of 256 go as 256, 256,
    // 256 and 232, then the empty block 4.
    for (std::size_t pos = 0; pos < file.size(); pos += block, ++number) {
        const std::size_t n = std::min<std::size_t>(block, file.size() - pos);
        const std::vector<std::uint8_t> data(file.begin() + static_cast<std::ptrdiff_t>(pos),
                                             file.begin() + static_cast<std::ptrdiff_t>(pos + n));
        // A short write ends the download with whatever status the device then reports.
        if (dfu.Control(0x21, kDnload, number, 0, static_cast<std::uint16_t>(n), data).result != static_cast<int>(n))
            return GetStatus(dfu);
        const Status s = Settle(dfu, GetStatus(dfu));
        // Each block must settle in dfuDNLOAD-IDLE before the next is sent; any other state is
        // returned as the failure.
        if (s.bState != kDnloadIdle)
            return s;
    }
    // A zero-length DNLOAD ends the download and starts the manifest.
    dfu.Control(0x21, kDnload, number, 0, 0);
    const Status s = GetStatus(dfu);
    EXPECT_EQ(kManifest, s.bState);
    // Settling from dfuMANIFEST should end in dfuMANIFEST-WAIT-RESET, or in an error state.
    return Settle(dfu, s);
}

TEST(Dfu, device_descriptor_carries_the_handsets_dfu_identity)
{
    SimHarness sim("dfu");
    DfuClient dfu(sim.Dir() + "/DFU-TS4862000001.sock");
    ASSERT_TRUE(dfu.Connected());
    // The 18-byte device descriptor; bytes 8-9 are idVendor and bytes 10-11 are idProduct.
    const auto d = dfu.Control(0x80, 6, 0x0100, 0, 18);
    ASSERT_EQ(18, d.result);
    EXPECT_EQ(0x7A3C, d.data[8] | (d.data[9] << 8));
    EXPECT_EQ(0x54DF, d.data[10] | (d.data[11] << 8));
    EXPECT_GT(TransferSize(dfu), 0);
}

TEST(Dfu, application_download_and_manifest_bring_the_handset_back_in_phone_mode_with_it)
{
    SimHarness sim("dfu", {{"restart-ms", "1000"}});
    DfuClient dfu(sim.Dir() + "/DFU-TS4862000001.sock");
    ASSERT_TRUE(dfu.Connected());
    const auto file = imagegen::MakeDfuFile(imageformat::DfuKind::Application, "9999_3", "RU17002");
    const Status s = Download(dfu, file);
    EXPECT_EQ(0, s.bStatus);
    EXPECT_EQ(kManifestWaitReset, s.bState);
    // After the reset the test waits for phone mode before it opens the serial port.
    EXPECT_EQ(0, dfu.Reset());

    ASSERT_TRUE(simtest::WaitFor([&] { return sim.State("mode") == "phone"; }, 60000));
    ASSERT_EQ(1, Com_Open(4, 115200));
    EXPECT_EQ(std::vector<std::string>{"9999_3"}, simtest::InfoLines(simtest::At(4, "AT+FWVER=1"), "AT+FWVER=1"));
}

TEST(Dfu, loader_download_after_at_dfu_is_what_lfwver_reports_and_ulfw_confirms)
{
    SimHarness sim("phone-outdated", {{"restart-ms", "1000"}});
    ASSERT_EQ(1, Com_Open(4, 115200));
    // AT+DFU is sent without reading an answer; the port is then closed and the test waits for the
    // mode to become dfu.
    simtest::Send(4, "AT+DFU\r");
    Com_Close(4);
    ASSERT_TRUE(simtest::WaitFor([&] { return sim.State("mode") == "dfu"; }, 60000));
    DfuClient dfu(sim.Dir() + "/DFU-TS4862000001.sock");
    ASSERT_TRUE(dfu.Connected());
    const Status s = Download(dfu, imagegen::MakeDfuFile(imageformat::DfuKind::Loader, "FFFE", "RU17002"));
    ASSERT_EQ(kManifestWaitReset, s.bState);
    dfu.Reset();
    ASSERT_TRUE(simtest::WaitFor([&] { return sim.State("mode") == "phone"; }, 60000));
    ASSERT_EQ(1, Com_Open(4, 115200));
    EXPECT_EQ(std::vector<std::string>{"FFFE"}, simtest::InfoLines(simtest::At(4, "AT+LFWVER"), "AT+LFWVER"));
    EXPECT_NE(std::string::npos, simtest::At(4, "AT+ULFW").find("\r\nOK\r\n"));
    // The application was not touched.
    EXPECT_EQ(std::vector<std::string>{"9876_1"}, simtest::InfoLines(simtest::At(4, "AT+FWVER=1"), "AT+FWVER=1"));
}

TEST(Dfu, corrupted_download_fails_the_manifest_and_the_handset_stays_in_dfu_mode)
{
    SimHarness sim("dfu", {{"restart-ms", "1000"}});
    DfuClient dfu(sim.Dir() + "/DFU-TS4862000001.sock");
    auto file = imagegen::MakeDfuFile(imageformat::DfuKind::Application, "9999_3", "RU17002");
    // Flipping one bit in the middle must be caught by the manifest.
    file[file.size() / 2] ^= 0x01;
    const Status s = Download(dfu, file);
    EXPECT_EQ(kError, s.bState);
    EXPECT_NE(0, s.bStatus);
    dfu.Reset();
    platform::SleepMs(2000);
    EXPECT_EQ("dfu", sim.State("mode"));
    // No restart is counted after the reset, because the image was rejected.
    EXPECT_EQ("0", sim.State("restarts"));
    EXPECT_EQ('0', sim.State("app")[0]);
}

TEST(Dfu, a_failing_block_is_reported_and_counted)
{
    SimHarness sim("dfu");
    ASSERT_EQ("OK", sim.Control("TEST FAULT dfu-error-block 3").final);
    DfuClient dfu(sim.Dir() + "/DFU-TS4862000001.sock");
    const Status s = Download(dfu, imagegen::MakeDfuFile(imageformat::DfuKind::Application, "9999_3", "RU17002"));
    EXPECT_EQ(kError, s.bState);
    EXPECT_TRUE(sim.Control("TEST FAULTS").Has("STRUCK dfu-error-block 1"));
    // Download stops at the first block that does not settle, so no block after the failing one
    // was sent.
    EXPECT_EQ("4", sim.State("dfu-blocks"));
    // What the host sent is on record, block by block.
    const auto history = sim.Control("TEST HISTORY").lines;
    // The history line gives the request type, the request, wValue and wIndex in hex, then the
    // length: block 3 with a transfer size of 256 reads "SENT DFU 21 01 0003 0000 256".
    const std::string block3 = "SENT DFU 21 01 0003 0000 " + std::to_string(TransferSize(dfu));
    EXPECT_NE(history.end(), std::find(history.begin(), history.end(), block3)) << block3;
}

} // namespace
