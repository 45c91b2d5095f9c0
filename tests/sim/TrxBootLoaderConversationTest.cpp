// The transceiver boot loader as the tool meets it: woken with "AT**", then pinged, asked
// for its hardware id, and erased, filled and written sector by sector with checksums.
#include <gtest/gtest.h>

#include "SimTestSupport.h"
#include "platform/Clock.h"
#include "sim/protocol/ImageFormat.h"
#include "tools/imagegen/ImageGen.h"
#include "trelink.h"

using simtest::SimHarness;

namespace {

// COM port number the harness gives the handset; every Com_* and simtest port call in this file
// goes through it.
constexpr int kPort = 4;
// Erased and then programmed as one 0x2000-byte sector after all the image sectors.
constexpr std::uint32_t kInfoBlock = 0x007FA000; // hardware id 4100 and up
// Bytes per Fill. ProgramSector walks a sector in these steps, so a 0x10000 sector takes eight
// fills and the 0x2000 info block takes one.
constexpr std::uint32_t kTransfer = 8192;

// Seven-in-eight: bit j of output byte k is bit k of input byte j.
std::vector<std::uint8_t> Encode(const std::uint8_t* in, std::size_t len)
{
    // Each group of seven input bytes becomes eight output bytes. A 14-byte parameter block
    // therefore goes out as 16 bytes, and an 8192-byte fill block as 1171 groups, which is 9368
    // bytes.
    std::vector<std::uint8_t> out;
    for (std::size_t g = 0; g < len; g += 7) {
        // A short last group is padded with zero bytes, so up to six zero bytes beyond len are
        // encoded and sent.
        std::uint8_t group[7] = {};
        for (std::size_t j = 0; j < 7 && g + j < len; ++j)
            group[j] = in[g + j];
        for (int k = 0; k < 8; ++k) {
            std::uint8_t o = 0;
            for (int j = 0; j < 7; ++j)
                o = static_cast<std::uint8_t>(o | (((group[j] >> k) & 1) << j));
            out.push_back(o);
        }
    }
    return out;
}

std::vector<std::uint8_t> Decode(const std::vector<std::uint8_t>& in)
{
    // Reverses one Encode group: exactly in[0..7] are read and seven bytes come back, so the
    // caller must pass at least eight bytes. Bit j of out[k] is taken from bit k of in[j].
    std::vector<std::uint8_t> out(7, 0);
    for (int j = 0; j < 8; ++j)
        for (int k = 0; k < 7; ++k)
            out[k] = static_cast<std::uint8_t>(out[k] | (((in[j] >> k) & 1) << j));
    return out;
}

// Byte sum modulo 2^32, then XORed with 0xAAAAAAAA. An empty range gives 0xAAAAAAAA, and the bytes
// {1, 2} give 3 ^ 0xAAAAAAAA = 0xAAAAAAA9.
std::uint32_t Checksum(const std::uint8_t* p, std::size_t n)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += p[i];
    return sum ^ 0xAAAAAAAAu;
}

// ok becomes true only after the echo matches the command and, for every command except the ping,
// the eight-byte answer has arrived. v16 and v32 are fields decoded from that answer.
struct Reply {
    bool ok = false;
    std::uint8_t echo = 0;
    std::uint16_t v16 = 0;
    std::uint32_t v32 = 0;
};

// `waitMs`: how long to wait for the answer (warped).
Reply Command(std::uint8_t cmd, const std::uint32_t* params, const std::uint8_t* data = nullptr, std::size_t len = 0,
              std::uint64_t waitMs = 60000)
{
    // Clears stale input so that the first byte read back is this command's echo.
    Com_PurgeRead(kPort);
    Com_Write(kPort, 1, &cmd);
    // The block holds params[0] and params[1] as three big-endian bytes each, then params[2] and
    // params[3] as four big-endian bytes each, 14 bytes in all. For example, params[0] = 8192
    // becomes 00 20 00.
    if (params != nullptr) {
        std::uint8_t block[14] = {};
        for (int i = 0; i < 3; ++i) {
            // Shifts of 16, 8 and 0 put the high byte of the low 24 bits first; any bits above bit
            // 23 of params[0] and params[1] are not sent.
            block[i] = static_cast<std::uint8_t>(params[0] >> (8 * (2 - i)));
            block[3 + i] = static_cast<std::uint8_t>(params[1] >> (8 * (2 - i)));
        }
        for (int i = 0; i < 4; ++i) {
            block[6 + i] = static_cast<std::uint8_t>(params[2] >> (8 * (3 - i)));
            block[10 + i] = static_cast<std::uint8_t>(params[3] >> (8 * (3 - i)));
        }
        simtest::SendBytes(kPort, Encode(block, sizeof block));
    }
    // The payload is encoded separately from the parameters, so its seven-byte groups start at its
    // own first byte.
    if (data != nullptr)
        simtest::SendBytes(kPort, Encode(data, len));
    Reply r;
    // waitMs applies only to this echo read; the eight-byte answer below uses ReadBytes' default
    // wait.
    const auto echo = simtest::ReadBytes(kPort, 1, waitMs);
    if (echo.empty())
        return r;
    r.echo = echo[0];
    // On a different echo, ok stays false but echo is kept, so callers can see what came back.
    if (r.echo != cmd)
        return r;
    // The ping, 0x80, is answered by its echo alone, with no eight-byte body.
    if (cmd == 0x80) {
        r.ok = true;
        return r;
    }
    const auto wire = simtest::ReadBytes(kPort, 8);
    if (wire.empty())
        return r;
    const auto v = Decode(wire);
    // Decoded byte 0 is not used. Bytes 1-2 form v16 big-endian and bytes 3-6 form v32 big-endian.
    r.v16 = static_cast<std::uint16_t>((v[1] << 8) | v[2]);
    r.v32 = (std::uint32_t{v[3]} << 24) | (std::uint32_t{v[4]} << 16) | (std::uint32_t{v[5]} << 8) | v[6];
    r.ok = true;
    return r;
}

Reply Erase(std::uint32_t address)
{
    // The sector address travels in params[2]; the other three words are the same constants on
    // every erase.
    const std::uint32_t p[4] = {0x556767, 0x667878, address, 0x77898989};
    return Command(0x8C, p);
}

Reply Fill(const std::uint8_t* block, std::uint32_t offset, std::uint64_t waitMs = 60000)
{
    // Sends kTransfer bytes destined for `offset` within the sector. ProgramSector checks the
    // returned v32 against Checksum of the block.
    const std::uint32_t p[4] = {kTransfer, offset, 0, 0};
    return Command(0x85, p, block, kTransfer, waitMs);
}

Reply Write(std::uint32_t address, std::uint32_t size)
{
    // Commits `size` bytes at `address`. The returned v32 is checked against the checksum of the
    // whole sector.
    const std::uint32_t p[4] = {size, 0, address, 0x99ABABAB};
    return Command(0x8F, p);
}

bool WakeBootLoader()
{
    // "AT**" is sent to the AT interpreter, and the ping goes out only after a 500 ms pause. Its
    // echo is the sole success test.
    simtest::Send(kPort, "AT**\r\n");
    platform::SleepMs(500);
    return Command(0x80, nullptr).ok;
}

// Sectors (64 KiB below 0x7F0000, 8 KiB above) that an image's records touch.
std::vector<std::pair<std::uint32_t, std::uint32_t>> NeededSectors(const std::vector<std::uint8_t>& image)
{
    // Each record's start is rounded down to a 64 KiB boundary, and every 64 KiB step below its
    // end is added. For example, a record at 0x012345 of length 0x20000 gives 0x010000, 0x020000
    // and 0x030000. A sector touched by two records is listed twice.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    const auto records = imageformat::ParseTrxRecords(image.data(), image.size());
    for (const auto& r : *records)
        for (std::uint32_t a = r.address & ~0xFFFFu; a < r.address + r.length; a += 0x10000)
            out.emplace_back(a, 0x10000);
    return out;
}

bool ProgramSector(const std::vector<std::uint8_t>& flash, std::uint32_t address, std::uint32_t size)
{
    // Fills the sector at offsets 0, 8192, … and checks each fill checksum, then issues one Write
    // for the whole sector. It returns false at the first mismatch or missing reply. flash is
    // indexed by absolute address, so it must hold at least address + size bytes.
    for (std::uint32_t off = 0; off < size; off += kTransfer) {
        const Reply f = Fill(flash.data() + address + off, off);
        if (!f.ok || f.v32 != Checksum(flash.data() + address + off, kTransfer))
            return false;
    }
    const Reply w = Write(address, size);
    return w.ok && w.v32 == Checksum(flash.data() + address, size);
}

TEST(TrxBootLoader, answers_ping_and_hardware_id_after_the_wake_up)
{
    SimHarness sim("phone-trx", {{"hw-id", "4123"}});
    ASSERT_EQ(1, Com_Open(kPort, 115200));
    const std::uint8_t ping = 0x80;
    Com_Write(kPort, 1, &ping);
    // Before the wake-up, the ping is sent straight to the AT interpreter and must draw no reply.
    EXPECT_TRUE(simtest::ReadBytes(kPort, 1, 1000).empty()); // the AT interpreter ignores it
    ASSERT_TRUE(WakeBootLoader());
    const std::uint32_t zero[4] = {0, 0, 0, 0};
    // The hardware id query sends an all-zero parameter block; the id comes back in v16 and must
    // match the hw-id setting.
    const Reply hw = Command(0x83, zero);
    ASSERT_TRUE(hw.ok);
    EXPECT_EQ(4123, hw.v16);
    EXPECT_EQ("trx-bootloader", sim.State("line"));
}

TEST(TrxBootLoader, complete_programming_changes_the_reported_transceiver_version)
{
    SimHarness sim("phone-trx", {{"restart-ms", "1000"}});
    const auto image = imagegen::MakeTrxImage("DB17001", "RU17002");
    // The flash buffer is indexed by absolute address, and the info block is written into it at
    // kInfoBlock before any sector is sent.
    auto flash = imagegen::TrxImageToFlash(image);
    imagegen::WriteTrxInfoBlock(flash, kInfoBlock, "Sat Dec 12 13:00:00 2026");
    ASSERT_EQ(1, Com_Open(kPort, 115200));
    ASSERT_TRUE(WakeBootLoader());

    const auto sectors = NeededSectors(image);
    // The expected count of 64 KiB entries produced by this generated image's records.
    ASSERT_EQ(49u, sectors.size());
    // Every erase is issued before any sector is programmed.
    for (const auto& [address, size] : sectors)
        ASSERT_TRUE(Erase(address).ok) << std::hex << address;
    ASSERT_TRUE(Erase(kInfoBlock).ok);
    platform::SleepMs(1500); // let the erases settle before writing
    for (const auto& [address, size] : sectors)
        ASSERT_TRUE(ProgramSector(flash, address, size)) << std::hex << address;
    ASSERT_TRUE(ProgramSector(flash, kInfoBlock, 0x2000));
    // 0xC6 is sent with no parameters and no reply is read. The port is closed so that the handset
    // can restart.
    const std::uint8_t boot = 0xC6;
    Com_Write(kPort, 1, &boot);
    Com_Close(kPort);

    // Polls for up to 60 s for exactly one restart that ends in phone mode.
    ASSERT_TRUE(simtest::WaitFor([&] { return sim.State("restarts") == "1" && sim.State("mode") == "phone"; }, 60000));
    ASSERT_EQ(1, Com_Open(kPort, 115200));
    // The version reported after the restart is the first version given to MakeTrxImage.
    EXPECT_EQ(std::vector<std::string>{"DB17001"}, simtest::InfoLines(simtest::At(kPort, "AT+FWVER=3"), "AT+FWVER=3"));
    EXPECT_EQ("1 DB17001", sim.State("trx"));
}

TEST(TrxBootLoader, interrupted_programming_leaves_the_handset_in_transceiver_upgrade_mode)
{
    SimHarness sim("phone-trx", {{"restart-ms", "1000"}});
    ASSERT_EQ(1, Com_Open(kPort, 115200));
    ASSERT_TRUE(WakeBootLoader());
    // Only two sectors are erased and nothing is written before the boot command.
    ASSERT_TRUE(Erase(0x00010000).ok);
    ASSERT_TRUE(Erase(0x00020000).ok);
    const std::uint8_t boot = 0xC6;
    Com_Write(kPort, 1, &boot);
    Com_Close(kPort);

    // Waits only for the restart to finish, not for a particular mode, so the mode is checked on
    // its own below.
    ASSERT_TRUE(simtest::WaitFor([&] { return sim.State("restarts") == "1" && sim.State("mode") != "restarting"; }, 60000));
    EXPECT_EQ("trx-upgrade", sim.State("mode"));
    ASSERT_EQ(1, Com_Open(kPort, 115200));
    // In this mode an AT command gets no answer within 1500 ms, yet a ping without any wake-up
    // does.
    EXPECT_EQ("", simtest::At(kPort, "ATE1V1Q0", 1500));
    EXPECT_TRUE(Command(0x80, nullptr).ok);
}

TEST(TrxBootLoader, fill_checksum_covers_exactly_the_block)
{
    // The scenario starts in transceiver upgrade mode, so the boot loader answers without
    // WakeBootLoader.
    SimHarness sim("trx-upgrade");
    ASSERT_EQ(1, Com_Open(kPort, 115200));
    std::vector<std::uint8_t> block(kTransfer);
    // i * 7 + 3 wraps modulo 256, giving a block that is not uniform, so a sum over too many or
    // too few bytes would not match.
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const Reply f = Fill(block.data(), 0);
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(Checksum(block.data(), block.size()), f.v32);
}

} // namespace

namespace {

TEST(TrxBootLoaderFaults, failing_erase_is_refused_once_and_counted)
{
    SimHarness sim("trx-upgrade");
    ASSERT_EQ(1, Com_Open(kPort, 115200));
    // Arms one erase failure; the final "OK" confirms it was accepted.
    ASSERT_EQ("OK", sim.Control("TEST FAULT erase-fail 1").final);
    const Reply first = Erase(0x00010000);
    EXPECT_FALSE(first.ok);
    // The refused erase echoes something other than 0x8C, so Command leaves ok false.
    EXPECT_NE(0x8C, first.echo);
    // The same erase succeeds on retry, because the fault was armed for a single strike.
    EXPECT_TRUE(Erase(0x00010000).ok);
    EXPECT_TRUE(sim.Control("TEST FAULTS").Has("STRUCK erase-fail 1"));
}

TEST(TrxBootLoaderFaults, wrong_write_checksum_and_silent_fill_are_injected_and_counted)
{
    SimHarness sim("trx-upgrade");
    ASSERT_EQ(1, Com_Open(kPort, 115200));
    ASSERT_TRUE(Erase(0x00010000).ok);
    platform::SleepMs(1500);
    std::vector<std::uint8_t> sector(0x10000, 0x5A);
    ASSERT_EQ("OK", sim.Control("TEST FAULT fill-fail 1").final);
    // The shorter 3000 ms wait makes the silent fill come back with ok false quickly.
    EXPECT_FALSE(Fill(sector.data(), 0, 3000).ok);
    // Refills the whole 64 KiB sector in eight chunks after the fault has been used up.
    for (std::uint32_t off = 0; off < sector.size(); off += kTransfer)
        ASSERT_TRUE(Fill(sector.data() + off, off).ok);
    ASSERT_EQ("OK", sim.Control("TEST FAULT write-badsum 1").final);
    const Reply w = Write(0x00010000, 0x10000);
    ASSERT_TRUE(w.ok);
    // The write reply still arrives with its echo, but its checksum does not match the sector.
    EXPECT_NE(Checksum(sector.data(), sector.size()), w.v32);
    const auto faults = sim.Control("TEST FAULTS");
    EXPECT_TRUE(faults.Has("STRUCK fill-fail 1"));
    EXPECT_TRUE(faults.Has("STRUCK write-badsum 1"));
}

} // namespace
