// The transceiver boot loader and its flash, driven with command bytes built here from the
// wire format: command byte, seven-in-eight parameter block, seven-in-eight fill data.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "sim/TrxBootLoader.h"
#include "tools/imagegen/ImageGen.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using sim::CTrxBootLoader;
using sim::CTrxFlash;
namespace bl = sim::bootloader;

// Bit j of output byte k is bit k of input byte j. kSpread[v] has bit k of v as bit 0 of
// byte k; input byte j contributes kSpread[in[j]] shifted left by j.
const std::array<std::uint64_t, 256> kSpread = [] {
    // Drives the simulated transceiver boot loader as a host would, with command bytes built here
    // from the wire format, and checks its replies, timing, faults and the resulting flash.
    // LoaderRig owns a CTrxFlash and a CTrxBootLoader bound to it, plus the clock `now`. Send
    // returns replies given at once, Advance runs Poll so delayed replies collect in `pending`,
    // and Exchange joins both. Parameters and fill data travel seven bytes to eight by bit
    // transposition (Enc7Into out, Decode back), so encoded bytes have bit 7 clear. ProgramSector
    // and ProgramImage chain erase, fill and write, letting each erase settle before its write.
    std::array<std::uint64_t, 256> t{};
    // Each entry spreads the value's bits one per byte lane; v = 0x05 has bits 0 and 2 and gives
    // 0x0000000000010001.
    for (unsigned v = 0; v < 256; ++v)
        for (unsigned k = 0; k < 8; ++k)
            if (v & (1u << k))
                t[v] |= std::uint64_t{1} << (8 * k);
    return t;
}();

void Enc7Into(const std::uint8_t* in, std::uint8_t* out)
{
    std::uint64_t x = 0;
    // Shifting input byte j's lanes by j puts its bit k at bit j of output byte k; with j only
    // 0..6, bit 7 of every output stays 0. 0xFF in byte 0 gives eight 0x01 bytes, in byte 6 eight
    // 0x40.
    for (int j = 0; j < 7; ++j)
        x |= kSpread[in[j]] << j;
    for (int k = 0; k < 8; ++k)
        out[k] = static_cast<std::uint8_t>(x >> (8 * k));
}

Bytes Enc7(const std::uint8_t* in)
{
    Bytes out(8);
    Enc7Into(in, out.data());
    return out;
}

void Append(Bytes& to, const Bytes& b) { to.insert(to.end(), b.begin(), b.end()); }

Bytes Params(std::uint32_t p1, std::uint32_t p2, std::uint32_t p3, std::uint32_t p4)
{
    // Two groups of seven: p1 and p2 as 24-bit big endian, their top bytes dropped, then p3 and p4
    // as 32-bit big endian; the 16 encoded bytes make a parameter command 17 bytes on the wire.
    const std::uint8_t raw[14] = {
        std::uint8_t(p1 >> 16), std::uint8_t(p1 >> 8),  std::uint8_t(p1),       std::uint8_t(p2 >> 16),
        std::uint8_t(p2 >> 8),  std::uint8_t(p2),       std::uint8_t(p3 >> 24), std::uint8_t(p3 >> 16),
        std::uint8_t(p3 >> 8),  std::uint8_t(p3),       std::uint8_t(p4 >> 24), std::uint8_t(p4 >> 16),
        std::uint8_t(p4 >> 8),  std::uint8_t(p4)};
    Bytes out = Enc7(raw);
    Append(out, Enc7(raw + 7));
    return out;
}

Bytes PingCmd() { return {0x80}; }
Bytes HwCmd()
{
    Bytes c{0x83};
    Append(c, Params(0, 0, 0, 0));
    return c;
}
Bytes EraseCmd(std::uint32_t addr, std::uint32_t magic1 = 0x556767)
{
    Bytes c{0x8C};
    // p1, p2 and p4 carry fixed words; p1 is an argument so a test can send a wrong one and get a
    // NAK.
    Append(c, Params(magic1, 0x667878, addr, 0x77898989));
    return c;
}
Bytes WriteCmd(std::uint32_t len, std::uint32_t addr, std::uint32_t magic = 0x99ABABAB)
{
    Bytes c{0x8F};
    // p1 is the byte count, p3 the flash address and p4 a fixed word; the data is what earlier
    // fills left in the loader's RAM.
    Append(c, Params(len, 0, addr, magic));
    return c;
}
// `data` holds the block and whatever follows it in the sender's buffer.
Bytes FillCmd(std::uint32_t len, std::uint32_t offset, const std::uint8_t* data)
{
    Bytes c{0x85};
    Append(c, Params(len, offset, 0, 0));
    const std::size_t head = c.size();
    // Fill data goes in ceil(len / 7) groups of seven bytes from `data`, so up to six bytes past
    // the block are read and callers pad by 6. For len 10 that is two groups, 16 wire bytes, the
    // last carrying four bytes outside the block.
    c.resize(head + std::size_t{(len + 6) / 7} * 8);
    for (std::uint32_t g = 0; g < (len + 6) / 7; ++g)
        Enc7Into(data + 7 * g, c.data() + head + 8 * g);
    return c;
}

std::uint32_t HostChecksum(const std::uint8_t* p, std::size_t n)
{
    std::uint32_t s = 0;
    for (std::size_t i = 0; i < n; ++i)
        s += p[i];
    // Byte sum mod 2^32 XOR 0xAAAAAAAA, the form the loader answers in; seven 0x01 bytes give
    // 0xAAAAAAAD.
    return s ^ 0xAAAAAAAA;
}

struct Reply {
    std::uint8_t echo = 0;
    std::uint8_t status = 0;
    std::uint16_t v16 = 0;
    std::uint32_t v32 = 0;
};

// Echo plus 8 encoded bytes, decoded with the inverse of Enc7.
Reply Decode(const Bytes& wire)
{
    Reply r;
    // A reply is the echoed command byte plus one encoded group; any other length fails the test
    // and returns an all-zero Reply.
    EXPECT_EQ(wire.size(), 9u);
    if (wire.size() != 9)
        return r;
    r.echo = wire[0];
    std::uint8_t d[7] = {};
    // Bit j of wire byte k becomes bit k of decoded byte j, undoing Enc7Into.
    for (int j = 0; j < 7; ++j)
        for (int k = 0; k < 8; ++k)
            if (wire[1 + k] & (1u << j))
                d[j] = static_cast<std::uint8_t>(d[j] | (1u << k));
    // Decoded bytes hold the status, a big-endian 16-bit value and a big-endian 32-bit value.
    r.status = d[0];
    r.v16 = static_cast<std::uint16_t>((d[1] << 8) | d[2]);
    r.v32 = (std::uint32_t{d[3]} << 24) | (std::uint32_t{d[4]} << 16) | (std::uint32_t{d[5]} << 8) | d[6];
    return r;
}

class LoaderRig {
public:
    // flash is declared before loader, so it is built first and the loader binds to a constructed
    // flash; the id selects the sector map.
    explicit LoaderRig(std::uint16_t id = 4003) : flash(id), loader(flash) {}

    Bytes Send(const Bytes& bytes)
    {
        Bytes out;
        // Replies given at once go to `out`; timed replies come later through Poll into `pending`.
        loader.OnBytes(bytes.data(), bytes.size(), now, out);
        return out;
    }
    void Advance(std::uint64_t ms)
    {
        now += ms;
        loader.Poll(now, pending);
    }
    // A command and its answer as the host sees it after waiting long enough.
    Bytes Exchange(const Bytes& cmd, std::uint64_t waitMs = 1000)
    {
        // Clearing `pending` before and after keeps each Exchange to its own command's replies; a
        // reply later than waitMs appears only in a later Poll.
        pending.clear();
        Bytes out = Send(cmd);
        Advance(waitMs);
        Append(out, pending);
        pending.clear();
        return out;
    }

    CTrxFlash flash;
    CTrxBootLoader loader;
    std::uint64_t now = 10000;
    Bytes pending;
};

TEST(SevenInEight, encodes_bytes_as_bit_columns_with_the_top_bit_clear)
{
    std::uint8_t out[8];
    const std::uint8_t first[7] = {0xFF, 0, 0, 0, 0, 0, 0};
    bl::Encode7(first, out);
    EXPECT_EQ(Bytes(out, out + 8), Bytes(8, 0x01));
    const std::uint8_t last[7] = {0, 0, 0, 0, 0, 0, 0xFF};
    bl::Encode7(last, out);
    EXPECT_EQ(Bytes(out, out + 8), Bytes(8, 0x40));

    // The fixed seed keeps the 200 random groups repeatable; each must match the local encoder,
    // keep bit 7 clear and decode back to its input.
    std::mt19937 rng(7);
    for (int i = 0; i < 200; ++i) {
        std::uint8_t in[7], back[7];
        for (auto& b : in)
            b = static_cast<std::uint8_t>(rng());
        bl::Encode7(in, out);
        EXPECT_EQ(Bytes(out, out + 8), Enc7(in));
        for (std::uint8_t b : out)
            EXPECT_EQ(b & 0x80, 0);
        bl::Decode7(out, back);
        EXPECT_EQ(Bytes(back, back + 7), Bytes(in, in + 7));
    }
}

TEST(TrxFlashMap, sector_maps_follow_the_hardware_id)
{
    struct Case {
        std::uint16_t id;
        std::size_t sectors;
        std::uint32_t info;
    } cases[] = {{4003, 142, 0x8000}, {4099, 142, 0x8000}, {4100, 135, 0x7FA000}, {4199, 135, 0x7FA000}};
    CTrxFlash f;
    // Ids 4003 and 4099 give 142 sectors with the info block at 0x8000, 4100 and 4199 give 135
    // with it at 0x7FA000, an 8 KiB sector on both.
    for (const Case& c : cases) {
        f.SetHardwareId(c.id);
        EXPECT_EQ(f.SectorCount(), c.sectors) << c.id;
        EXPECT_EQ(f.InfoBlockAddress(), c.info) << c.id;
        EXPECT_EQ(f.SectorSizeAt(c.info), 0x2000u) << c.id;
    }
    struct Size {
        std::uint16_t id;
        std::uint32_t address, size;
    } sizes[] = {{4003, 0x0000, 0x2000},   {4003, 0xE000, 0x2000},   {4003, 0x10000, 0x10000},
                 {4003, 0x7EFFFF, 0x10000}, {4003, 0x7F0000, 0x2000}, {4003, 0x800000, 0},
                 {4100, 0x0000, 0x10000},  {4100, 0x7EFFFF, 0x10000}, {4100, 0x7FE000, 0x2000}};
    // On 4003 eight 8 KiB sectors below 0x10000, 126 of 64 KiB up to 0x7F0000 and eight of 8 KiB
    // to the top make 142; on 4100, 127 of 64 KiB from 0 plus the same top eight make 135. At
    // 0x800000 the size is 0.
    for (const Size& s : sizes) {
        f.SetHardwareId(s.id);
        EXPECT_EQ(f.SectorSizeAt(s.address), s.size) << s.id << " " << std::hex << s.address;
    }
}

TEST(TrxBootLoader, ping_is_echoed_and_other_line_text_is_ignored)
{
    LoaderRig rig;
    // Line text such as an AT command gets no reply; the ping byte 0x80 is echoed alone and
    // counted.
    EXPECT_EQ(rig.Exchange({'A', 'T', '*', '*', '\r', '\n'}), Bytes{});
    EXPECT_EQ(rig.Exchange(PingCmd()), Bytes{0x80});
    EXPECT_EQ(rig.loader.GetCounters().pings, 1u);
}

TEST(TrxBootLoader, hardware_id_is_the_one_set)
{
    // The id comes back unchanged in the 16-bit field, including 17, which lies in neither range
    // of TrxFlashMap.
    for (std::uint16_t id : {4003, 4099, 4100, 4200, 17}) {
        LoaderRig rig(id);
        const Reply r = Decode(rig.Exchange(HwCmd()));
        EXPECT_EQ(r.echo, 0x83);
        EXPECT_EQ(r.v16, id);
    }
}

TEST(TrxBootLoader, erase_sets_only_the_addressed_sector)
{
    LoaderRig rig;
    rig.flash.SetData(Bytes(CTrxFlash::kSize, 0x00));
    struct Case {
        std::uint32_t address, start, size;
    } cases[] = {{0x00020000, 0x00020000, 0x10000}, {0x00002000, 0x00002000, 0x2000}, {0x0002ABCD, 0x00020000, 0x10000}};
    // An address inside a sector, as 0x2ABCD, erases the whole sector from 0x20000; 0x2000 lies
    // among the 8 KiB bottom sectors. Flash preset to 0x00 shows the bytes just outside untouched.
    for (const Case& c : cases) {
        rig.flash.SetData(Bytes(CTrxFlash::kSize, 0x00));
        const Reply r = Decode(rig.Exchange(EraseCmd(c.address), 20));
        EXPECT_EQ(r.echo, 0x8C);
        const Bytes& d = rig.flash.Data();
        EXPECT_TRUE(std::all_of(d.begin() + c.start, d.begin() + c.start + c.size, [](std::uint8_t b) { return b == 0xFF; }));
        EXPECT_EQ(d[c.start - 1], 0x00);
        EXPECT_EQ(d[c.start + c.size], 0x00);
    }
}

TEST(TrxBootLoader, erase_with_wrong_magic_or_outside_the_flash_is_refused)
{
    LoaderRig rig;
    rig.flash.SetData(Bytes(CTrxFlash::kSize, 0x00));
    // A p1 off by one and an address equal to the flash size each get a lone NAK byte, leave the
    // flash alone and count as refused.
    EXPECT_EQ(rig.Exchange(EraseCmd(0x20000, 0x556768)), Bytes{bl::kNak});
    EXPECT_EQ(rig.Exchange(EraseCmd(0x800000)), Bytes{bl::kNak});
    EXPECT_EQ(rig.flash.Data()[0x20000], 0x00);
    EXPECT_EQ(rig.loader.GetCounters().refused, 2u);
}

TEST(TrxBootLoader, fill_answers_the_checksum_of_exactly_the_block)
{
    std::mt19937 rng(3);
    Bytes buf(8192 + 6);
    for (auto& b : buf)
        b = static_cast<std::uint8_t>(rng());
    struct Case {
        std::uint32_t len;
        const char* name;
    } cases[] = {{8192, "transfer size"}, {10, "not a multiple of 7, extra bytes in the last group"}, {7, "one group"}};
    // The buffer has six spare bytes so the last group of any length can be encoded; only the
    // first len bytes may count in the checksum.
    for (const Case& c : cases) {
        LoaderRig rig;
        const Reply r = Decode(rig.Exchange(FillCmd(c.len, 0, buf.data()), 20));
        EXPECT_EQ(r.echo, 0x85) << c.name;
        EXPECT_EQ(r.v32, HostChecksum(buf.data(), c.len)) << c.name;
    }
}

TEST(TrxBootLoader, bytes_may_arrive_in_any_pieces)
{
    LoaderRig rig;
    Bytes block(100, 0x3C);
    block.resize(106, 0);
    const Bytes cmd = FillCmd(100, 0, block.data());
    Bytes out;
    // One byte per call: partial commands must survive between calls, and the fill answer appears
    // in `out` without any Poll.
    for (std::uint8_t b : cmd)
        rig.loader.OnBytes(&b, 1, rig.now, out);
    EXPECT_EQ(Decode(out).v32, HostChecksum(block.data(), 100));
}

// Erase, eight 8 KiB fills and a write of one 64 KiB sector, as a host does it.
Reply ProgramSector(LoaderRig& rig, std::uint32_t address, const std::uint8_t* data, std::uint64_t settleMs)
{
    Decode(rig.Exchange(EraseCmd(address), 20));
    const std::uint32_t size = rig.flash.SectorSizeAt(address);
    std::uint64_t spent = 20;
    // A 64 KiB sector takes eight 8 KiB fills at RAM offsets 0..0xE000, an 8 KiB sector one; each
    // exchange adds 20 ms to `spent`.
    for (std::uint32_t off = 0; off < size; off += 8192) {
        Bytes block(data + off, data + off + std::min<std::uint32_t>(8192, size - off));
        block.resize(block.size() + 6, 0);
        // Sector sizes here are multiples of 8192, so min(8192, size) always equals the chunk
        // length.
        const Reply f = Decode(rig.Exchange(FillCmd(std::min<std::uint32_t>(8192, size), off, block.data()), 20));
        EXPECT_EQ(f.v32, HostChecksum(data + off, std::min<std::uint32_t>(8192, size)));
        spent += 20;
    }
    // settleMs is the total wait from erase to write: fills bring a 64 KiB sector's `spent` to 180
    // ms, so 2000 advances a further 1820, while 0 sends the write at once.
    if (settleMs > spent)
        rig.Advance(settleMs - spent);
    return Decode(rig.Exchange(WriteCmd(size, address), 1000));
}

TEST(TrxBootLoader, write_after_the_erase_settles_programs_the_ram_and_returns_its_checksum)
{
    LoaderRig rig;
    std::mt19937 rng(11);
    Bytes sector(0x10000);
    for (auto& b : sector)
        b = static_cast<std::uint8_t>(rng());
    const Reply w = ProgramSector(rig, 0x00050000, sector.data(), 2000);
    EXPECT_EQ(w.echo, 0x8F);
    // The write checksum is taken over the programmed flash range, so it matches the data only
    // when programming took.
    EXPECT_EQ(w.v32, HostChecksum(sector.data(), sector.size()));
    EXPECT_TRUE(std::equal(sector.begin(), sector.end(), rig.flash.Data().begin() + 0x50000));
}

TEST(TrxBootLoader, write_while_the_sector_is_still_erasing_programs_nothing_and_the_checksum_shows_it)
{
    LoaderRig rig;
    Bytes sector(0x10000, 0x12);
    // settleMs 0 sends the write while the erase is still running.
    const Reply w = ProgramSector(rig, 0x00050000, sector.data(), 0);
    EXPECT_EQ(w.echo, 0x8F);
    // A busy write is counted, the sector keeps its erased 0xFF and the checksum does not match
    // the data.
    EXPECT_NE(w.v32, HostChecksum(sector.data(), sector.size()));
    EXPECT_EQ(rig.loader.GetCounters().busyWrites, 1u);
    EXPECT_EQ(rig.flash.Data()[0x50000], 0xFF);
}

TEST(TrxBootLoader, write_answer_comes_after_the_write_time)
{
    LoaderRig rig;
    rig.loader.SetWriteMs(150);
    const Bytes cmd = WriteCmd(0x2000, 0x2000);
    // Nothing comes back at once; the answer is due at now + 150, which NextEventMs reports.
    EXPECT_TRUE(rig.Send(cmd).empty());
    EXPECT_EQ(rig.loader.NextEventMs(), rig.now + 150);
    // At 149 ms still nothing, at 150 the echo arrives.
    rig.Advance(149);
    EXPECT_TRUE(rig.pending.empty());
    rig.Advance(1);
    EXPECT_EQ(Decode(rig.pending).echo, 0x8F);
}

TEST(TrxBootLoader, programming_without_erase_only_clears_bits)
{
    LoaderRig rig;
    // Without an erase, programming only clears bits: 0xF0 AND 0x3C gives 0x30, and the write
    // checksum reflects those resulting bytes.
    rig.flash.SetData(Bytes(CTrxFlash::kSize, 0xF0));
    Bytes block(0x2000 + 6, 0x3C);
    Decode(rig.Exchange(FillCmd(0x2000, 0, block.data()), 20));
    const Reply w = Decode(rig.Exchange(WriteCmd(0x2000, 0x4000)));
    EXPECT_EQ(rig.flash.Data()[0x4000], 0x30);
    EXPECT_EQ(w.v32, rig.flash.Checksum(0x4000, 0x2000));
}

TEST(TrxBootLoader, write_with_wrong_magic_is_refused)
{
    LoaderRig rig;
    EXPECT_EQ(rig.Exchange(WriteCmd(0x2000, 0x4000, 0x99ABABAC)), Bytes{bl::kNak});
    EXPECT_EQ(rig.Exchange(WriteCmd(0x20000, 0x4000)), Bytes{bl::kNak}); // more than the RAM holds
}

TEST(TrxBootLoader, boot_is_not_answered_and_asks_for_a_restart)
{
    LoaderRig rig;
    // 0xC6 gets no reply; the boot request reads true once, and TakeBootRequest clears it.
    EXPECT_EQ(rig.Exchange({0xC6}), Bytes{});
    EXPECT_TRUE(rig.loader.TakeBootRequest());
    EXPECT_FALSE(rig.loader.TakeBootRequest());
}

TEST(TrxBootLoader, a_command_cut_short_is_dropped_and_the_next_one_understood)
{
    LoaderRig rig;
    Bytes cut = EraseCmd(0x20000);
    // Keeps the command byte and 8 of its 16 parameter bytes.
    cut.resize(9);
    EXPECT_TRUE(rig.Send(cut).empty());
    // The ping after the half command is still echoed, so the half command is dropped rather than
    // taking the ping's byte.
    EXPECT_EQ(rig.Exchange(PingCmd()), Bytes{0x80});
    // And after a long silence the remains of a command are forgotten.
    EXPECT_TRUE(rig.Send(cut).empty());
    // After more than kCommandTimeoutMs of silence the partial command is forgotten; the remaining
    // 8 parameter bytes start no command and get no reply, and both cut commands count as dropped.
    rig.Advance(CTrxBootLoader::kCommandTimeoutMs + 1);
    Bytes tail = EraseCmd(0x20000);
    tail.erase(tail.begin(), tail.begin() + 9);
    EXPECT_EQ(rig.Exchange(tail), Bytes{});
    EXPECT_EQ(rig.loader.GetCounters().dropped, 2u);
}

TEST(TrxBootLoader, injected_faults_hit_the_next_commands_of_their_kind_only)
{
    Bytes block(8192 + 6, 0x55);
    struct Case {
        const char* name;
        CTrxBootLoader::Fault fault;
        Bytes cmd;
        bool fails;
    };
    using F = CTrxBootLoader::Fault;
    const Case cases[] = {
        {"erase", F::EraseFails, EraseCmd(0x20000), true},
        {"fill", F::FillBadChecksum, FillCmd(8192, 0, block.data()), true},
        {"write", F::WriteBadChecksum, WriteCmd(0x2000, 0x2000), true},
        {"no answer", F::NoAnswer, PingCmd(), true},
        {"erase fault leaves pings alone", F::EraseFails, PingCmd(), false},
    };
    for (const Case& c : cases) {
        LoaderRig rig;
        // The unfaulted reply is the baseline; Reset comes before the fault is armed for a count
        // of 2.
        const Bytes good = rig.Exchange(c.cmd);
        rig.loader.Reset();
        rig.loader.InjectFault(c.fault, 2);
        const Bytes first = rig.Exchange(c.cmd);
        const Bytes second = rig.Exchange(c.cmd);
        const Bytes third = rig.Exchange(c.cmd);
        // The first two commands of the fault's kind differ from the baseline and the third
        // matches it; an erase fault leaves ping replies as they were.
        EXPECT_EQ(first != good, c.fails) << c.name;
        EXPECT_EQ(second != good, c.fails) << c.name;
        EXPECT_EQ(third, good) << c.name;
    }
}

TEST(TrxBootLoader, upgrade_channel_form_takes_a_sequence_byte_before_each_command)
{
    LoaderRig rig;
    rig.loader.SetLinkTransport(true);
    // Each command here is preceded by one sequence byte of any value, 0x00, 0x81 and 0xFF alike;
    // the reply carries no sequence byte.
    EXPECT_EQ(rig.Exchange({0x00, 0x80}), Bytes{0x80});
    Bytes hw{0x81};
    Append(hw, HwCmd());
    EXPECT_EQ(Decode(rig.Exchange(hw)).v16, 4003);
    EXPECT_EQ(rig.Exchange({0xFF, 0x80}), Bytes{0x80});
}

// The whole image through the wire, sector by sector, with the info block last.
void ProgramImage(LoaderRig& rig, const Bytes& image)
{
    const Bytes ref = imagegen::TrxImageToFlash(image);
    // The sectors that records touch.
    std::vector<std::uint32_t> sectors;
    // Collects each sector overlapping record 1 [0x10000, 0x270338) or record 2 [0x400000,
    // 0x49994C): 39 plus 10 sectors of 64 KiB on either map, hence 49.
    for (std::uint32_t a = 0; a < CTrxFlash::kSize; a += rig.flash.SectorSizeAt(a)) {
        const std::uint32_t n = rig.flash.SectorSizeAt(a);
        const bool r1 = a < 0x10000 + 2491192 && a + n > 0x10000;
        const bool r2 = a < 0x400000 + 629068 && a + n > 0x400000;
        if (r1 || r2)
            sectors.push_back(a);
    }
    ASSERT_EQ(sectors.size(), 49u);
    for (std::uint32_t a : sectors) {
        // Each sector gets 2000 ms from erase to write, so no write is busy; the write checksum
        // confirms the whole sector.
        const Reply w = ProgramSector(rig, a, ref.data() + a, 2000);
        ASSERT_EQ(w.v32, HostChecksum(ref.data() + a, rig.flash.SectorSizeAt(a))) << std::hex << a;
    }
    // Info block: "INFO", 0, E3 E4 EC E5, 0x0204 LE, stamp, texts at 128/168/208, checksum.
    Bytes info(0x2000, 0xFF);
    std::fill(info.begin(), info.begin() + 256, 0);
    const std::uint8_t head[] = {'I', 'N', 'F', 'O', 0, 0xE3, 0xE4, 0xEC, 0xE5, 0x04, 0x02};
    std::copy(std::begin(head), std::end(head), info.begin());
    const char stamp[] = "Sat Dec 12 13:00:00 2026";
    std::copy(stamp, stamp + 24, info.begin() + 11);
    // Each text is reached through a big-endian pointer at 0x11000 in the flat reference image,
    // copied up to its terminator or 40 bytes.
    for (int t = 0; t < 3; ++t) {
        const std::uint32_t p = (std::uint32_t{ref[0x11000 + 4 * t]} << 24) | (ref[0x11001 + 4 * t] << 16) |
                                (ref[0x11002 + 4 * t] << 8) | ref[0x11003 + 4 * t];
        for (int k = 0; k < 40 && ref[p + k]; ++k)
            info[128 + 40 * t + k] = ref[p + k];
    }
    // The sum of bytes 0..253 XOR 0xAAAA goes little endian into bytes 254-255; the rest of the 8
    // KiB sector stays 0xFF.
    std::uint16_t sum = 0;
    for (int i = 0; i < 254; ++i)
        sum = static_cast<std::uint16_t>(sum + info[i]);
    sum ^= 0xAAAA;
    info[254] = static_cast<std::uint8_t>(sum);
    info[255] = static_cast<std::uint8_t>(sum >> 8);
    const std::uint32_t at = rig.flash.InfoBlockAddress();
    // The info sector gets 2000 ms to settle, then one 8 KiB fill and a write; the 6 padding bytes
    // let the fill's last group be encoded.
    Decode(rig.Exchange(EraseCmd(at), 2000));
    info.resize(info.size() + 6, 0);
    Decode(rig.Exchange(FillCmd(8192, 0, info.data()), 20));
    const Reply w = Decode(rig.Exchange(WriteCmd(0x2000, at)));
    ASSERT_EQ(w.v32, HostChecksum(info.data(), 0x2000));
    EXPECT_EQ(rig.Exchange({0xC6}), Bytes{});
    EXPECT_TRUE(rig.loader.TakeBootRequest());
}

TEST(TrxBootLoader, image_programmed_through_the_wire_is_valid_with_its_version_on_both_maps)
{
    const Bytes image = imagegen::MakeTrxImage("DB17002", "RU17009");
    for (std::uint16_t id : {4003, 4100}) {
        LoaderRig rig(id);
        // Blank flash is invalid. After programming, the image checks valid with its version on
        // both maps, and no write hit a busy sector.
        EXPECT_FALSE(rig.flash.CheckImage().valid);
        ProgramImage(rig, image);
        const auto st = rig.flash.CheckImage();
        EXPECT_TRUE(st.valid) << id << ": " << st.reason;
        EXPECT_EQ(st.version, "DB17002");
        EXPECT_EQ(rig.loader.GetCounters().busyWrites, 0u);
    }
}

} // namespace
