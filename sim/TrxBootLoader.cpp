/*
 * Runs the transceiver boot loader as a byte-driven state machine. OnBytes moves each command
 * through the stages Idle, Sequence (link form only), Params and Data. Begin acts on the command
 * byte, and Execute acts on the decoded parameters against the CTrxFlash and the RAM buffer. Every
 * answer passes through Answer and Send, which either append it to `out` at once or queue it in
 * m_pending with a due time, and Poll releases due answers and forgets finished erases. Reset
 * leaves faults, counters, link mode and timings unchanged.
 */
#include "sim/TrxBootLoader.h"

#include <algorithm>

namespace sim {

namespace bootloader {

namespace {

// Transposes an 8x8 bit matrix held as row i = byte i, column j = bit j.
std::uint64_t Transpose8(std::uint64_t x)
{
    // Three delta swaps exchange the off-diagonal blocks at each size: single bits in 2x2 blocks
    // (shift 7), then 2x2 blocks in 4x4 (shift 14), then 4x4 blocks in 8x8 (shift 28). Bit 1 (row
    // 0, column 1) moves 7 places to bit 8 (row 1, column 0).
    std::uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x = x ^ t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x = x ^ t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    return x ^ t ^ (t << 28);
}

} // namespace

// Both directions are the same transposition: encoding has seven rows (bit 7 of every
// output byte stays 0), decoding keeps seven of the eight result rows.
void Encode7(const std::uint8_t in[7], std::uint8_t out[8])
{
    // Input byte j becomes row j and row 7 stays zero, so bit 7 of every output byte is 0. For
    // example, in[0] = 0x80 sets row 0 column 7 and comes out as out[7] = 0x01.
    std::uint64_t x = 0;
    for (int j = 0; j < 7; ++j)
        x |= std::uint64_t{in[j]} << (8 * j);
    x = Transpose8(x);
    for (int k = 0; k < 8; ++k)
        out[k] = static_cast<std::uint8_t>(x >> (8 * k));
}

void Decode7(const std::uint8_t in[8], std::uint8_t out[7])
{
    // Row 7 of the result holds bit 7 of each input byte and is not copied out.
    std::uint64_t x = 0;
    for (int k = 0; k < 8; ++k)
        x |= std::uint64_t{in[k]} << (8 * k);
    x = Transpose8(x);
    for (int j = 0; j < 7; ++j)
        out[j] = static_cast<std::uint8_t>(x >> (8 * j));
}

} // namespace bootloader

using namespace bootloader;

CTrxBootLoader::CTrxBootLoader(CTrxFlash& flash) : m_flash(flash), m_ram(kRamSize, 0) {}

void CTrxBootLoader::Reset()
{
    m_stage = Stage::Idle;
    std::fill(m_ram.begin(), m_ram.end(), std::uint8_t{0});
    m_pending.clear();
    m_erasing.clear();
    m_boot = false;
}

void CTrxBootLoader::InjectFault(Fault fault, unsigned count) { m_faults[fault] = count; }

void CTrxBootLoader::ClearFaults() { m_faults.clear(); }

// An entry whose count has reached 0 stays in the map but answers false, so InjectFault(NoAnswer,
// 2) silences exactly the next two commands that check it.
bool CTrxBootLoader::TakeFault(Fault f)
{
    auto it = m_faults.find(f);
    if (it == m_faults.end() || it->second == 0)
        return false;
    --it->second;
    return true;
}

void CTrxBootLoader::OnBytes(const std::uint8_t* data, std::size_t len, std::uint64_t nowMs,
                             std::vector<std::uint8_t>& out)
{
    for (std::size_t i = 0; i < len; ++i) {
        const std::uint8_t b = data[i];
        // The gap to the previous byte decides the timeout. With the last byte at 1000 ms and this
        // one at 3001 ms, 2001 > 2000, so the half-received command is dropped and this byte is
        // parsed from Idle.
        if (m_stage != Stage::Idle && nowMs - m_lastByteMs > kCommandTimeoutMs) {
            ++m_counters.dropped;
            m_stage = Stage::Idle;
        }
        m_lastByteMs = nowMs;
        // In the link form the byte after Idle is a sequence byte whatever its value, and the next
        // byte goes to Begin as the command even without its top bit, which draws kNak. Inside
        // Params or Data, a top-bit byte is taken as the next sequence byte.
        if (m_link) {
            // Upgrade-channel form: [sequence][command]...; the sequence may have any value.
            if (m_stage == Stage::Idle) {
                m_stage = Stage::Sequence;
                continue;
            }
            if (m_stage == Stage::Sequence) {
                Begin(b, nowMs, out);
                continue;
            }
            if (b & 0x80) { // a new command's sequence byte: the last one was cut short
                ++m_counters.dropped;
                m_stage = Stage::Sequence;
                continue;
            }
        } else if (b & 0x80) {
            if (m_stage != Stage::Idle)
                ++m_counters.dropped;
            Begin(b, nowMs, out);
            continue;
        } else if (m_stage == Stage::Idle) {
            continue; // not for the boot loader (line noise, AT text)
        }

        if (m_stage == Stage::Params) {
            m_wire.push_back(b);
            if (m_wire.size() < kParamWire)
                continue;
            std::uint8_t p[kParamBytes];
            Decode7(m_wire.data(), p);
            Decode7(m_wire.data() + 8, p + 7);
            m_p[0] = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
            m_p[1] = (std::uint32_t{p[3]} << 16) | (std::uint32_t{p[4]} << 8) | p[5];
            m_p[2] = imageformat::GetBe32(p + 6);
            m_p[3] = imageformat::GetBe32(p + 10);
            if (m_cmd == kCmdFill) {
                // The fill length is rounded up to whole 7-byte groups of 8 wire bytes each: 10
                // bytes need 2 groups, 16 wire bytes. A fill of 0 bytes has no data and executes
                // at once.
                m_dataWire = ((std::size_t{m_p[0]} + 6) / 7) * 8;
                m_dataDone = 0;
                m_dataSum = 0;
                m_wire.clear();
                if (m_dataWire != 0) {
                    m_stage = Stage::Data;
                    continue;
                }
            }
            Execute(nowMs, out);
        } else if (m_stage == Stage::Data) {
            m_wire.push_back(b);
            if (m_wire.size() < 8)
                continue;
            std::uint8_t group[7];
            Decode7(m_wire.data(), group);
            m_wire.clear();
            // Only the block's own bytes count; a last group carries up to 6 bytes more.
            const bool fits = std::size_t{m_p[0]} + m_p[1] <= kRamSize;
            for (std::uint8_t v : group) {
                if (m_dataDone >= m_p[0])
                    break;
                if (fits)
                    m_ram[m_p[1] + m_dataDone] = v;
                m_dataSum += v;
                ++m_dataDone;
            }
            m_dataWire -= 8;
            if (m_dataWire == 0)
                Execute(nowMs, out);
        }
    }
}

void CTrxBootLoader::Begin(std::uint8_t cmd, std::uint64_t nowMs, std::vector<std::uint8_t>& out)
{
    // Going Idle first makes ping, boot and unknown bytes complete in one byte. Only the four
    // parameterised commands move on to Params, with m_wire emptied for their 16 bytes.
    m_stage = Stage::Idle;
    m_cmd = cmd;
    m_wire.clear();
    switch (cmd) {
    case kCmdPing:
        ++m_counters.pings;
        if (!TakeFault(Fault::NoAnswer))
            Send({kCmdPing}, nowMs, nowMs, out);
        return;
    case kCmdBoot:
        ++m_counters.boots;
        m_boot = true;
        return;
    case kCmdHwVersion:
    case kCmdFill:
    case kCmdErase:
    case kCmdWrite:
        m_stage = Stage::Params;
        return;
    default:
        ++m_counters.refused;
        Send({kNak}, nowMs, nowMs, out);
        return;
    }
}

void CTrxBootLoader::Execute(std::uint64_t nowMs, std::vector<std::uint8_t>& out)
{
    m_stage = Stage::Idle;
    // The NoAnswer fault is taken before the switch, so the command is not counted and none of its
    // checks or effects run.
    if (TakeFault(Fault::NoAnswer))
        return; // lost on the way in: nothing happens, nothing comes back
    const auto refuse = [&] {
        ++m_counters.refused;
        Send({kNak}, nowMs, nowMs, out);
    };
    switch (m_cmd) {
    case kCmdHwVersion:
        ++m_counters.hwVersions;
        Answer(kCmdHwVersion, 0, m_flash.HardwareId(), 0, nowMs, nowMs, out);
        return;
    case kCmdErase: {
        ++m_counters.erases;
        // p3 is the address and p1, p2 and p4 must hold the erase magics. EraseFails is consumed
        // only once those checks pass, because of the short-circuit.
        if (m_p[0] != kEraseMagic1 || m_p[1] != kEraseMagic2 || m_p[3] != kEraseMagic4 ||
            m_flash.SectorSizeAt(m_p[2]) == 0 || TakeFault(Fault::EraseFails)) {
            refuse();
            return;
        }
        // The bytes become 0xFF at once, but the sector stays busy until now plus EraseMs. It is
        // keyed by its start so that SectorBusy can find its extent.
        m_flash.EraseSector(m_p[2]);
        m_erasing[m_flash.SectorStart(m_p[2])] = nowMs + m_eraseMs;
        Answer(kCmdErase, 0, 0, 0, nowMs, nowMs, out);
        return;
    }
    case kCmdFill: {
        ++m_counters.fills;
        if (std::size_t{m_p[0]} + m_p[1] > kRamSize) {
            refuse();
            return;
        }
        // This is the same formula as CTrxFlash::Checksum, applied to the decoded fill bytes, so
        // the host can compare before writing.
        std::uint32_t sum = m_dataSum ^ kChecksumXor;
        if (TakeFault(Fault::FillBadChecksum))
            sum += 1;
        Answer(kCmdFill, 0, 0, sum, nowMs, nowMs, out);
        return;
    }
    case kCmdWrite: {
        ++m_counters.writes;
        // p1 must be 0 and p4 the write magic, and the bytes come from RAM offset 0. The range
        // test subtracts instead of adding, so addr + len cannot wrap.
        const std::uint32_t len = m_p[0], addr = m_p[2];
        if (m_p[1] != 0 || m_p[3] != kWriteMagic4 || len > kRamSize || addr > CTrxFlash::kSize ||
            len > CTrxFlash::kSize - addr) {
            refuse();
            return;
        }
        std::uint8_t status = 0;
        if (SectorBusy(addr, len, nowMs)) {
            ++m_counters.busyWrites;
            status = 1; // the sector is still erasing: nothing is programmed
        } else {
            m_flash.Program(addr, m_ram.data(), len);
        }
        // The checksum is taken from the flash after the attempt, so after a busy write it shows
        // the old contents. The answer is due WriteMs later.
        std::uint32_t sum = m_flash.Checksum(addr, len);
        if (TakeFault(Fault::WriteBadChecksum))
            sum += 1;
        Answer(kCmdWrite, status, 0, sum, nowMs + m_writeMs, nowMs, out);
        return;
    }
    default:
        return;
    }
}

bool CTrxBootLoader::SectorBusy(std::uint32_t address, std::size_t len, std::uint64_t nowMs) const
{
    // Expired entries are skipped here and removed by Poll. The test checks for overlap of
    // half-open ranges: a 0x10000-byte sector at 0x10000 and a 0x200-byte write at 0x1FF00
    // overlap, since 0x1FF00 < 0x20000 and 0x20100 > 0x10000.
    for (const auto& [start, until] : m_erasing) {
        if (until <= nowMs)
            continue;
        const std::uint64_t end = std::uint64_t{start} + m_flash.SectorSizeAt(start);
        if (address < end && std::uint64_t{address} + len > start)
            return true;
    }
    return false;
}

void CTrxBootLoader::Answer(std::uint8_t cmd, std::uint8_t status, std::uint16_t v16, std::uint32_t v32,
                            std::uint64_t atMs, std::uint64_t nowMs, std::vector<std::uint8_t>& out)
{
    // The reply is the status, v16 big-endian and v32 big-endian (1+2+4 = 7 bytes), encoded into 8
    // bytes after the echoed command byte, 9 bytes in all.
    std::uint8_t reply[7] = {status, static_cast<std::uint8_t>(v16 >> 8), static_cast<std::uint8_t>(v16)};
    imageformat::PutBe32(reply + 3, v32);
    std::vector<std::uint8_t> bytes(1 + kReplyWire);
    bytes[0] = cmd;
    Encode7(reply, bytes.data() + 1);
    Send(std::move(bytes), atMs, nowMs, out);
}

void CTrxBootLoader::Send(std::vector<std::uint8_t> bytes, std::uint64_t atMs, std::uint64_t nowMs,
                          std::vector<std::uint8_t>& out)
{
    // A due time is never earlier than the last queued one. So a ping answered at 1050 ms waits
    // behind a write answer due at 1100 ms instead of overtaking it.
    if (!m_pending.empty())
        atMs = std::max(atMs, m_pending.back().atMs); // answers stay in order
    if (atMs <= nowMs && m_pending.empty()) {
        out.insert(out.end(), bytes.begin(), bytes.end());
        return;
    }
    m_pending.push_back({atMs, std::move(bytes)});
}

void CTrxBootLoader::Poll(std::uint64_t nowMs, std::vector<std::uint8_t>& out)
{
    // Due times in the queue never decrease, so stopping at the first answer not yet due keeps
    // them in order.
    while (!m_pending.empty() && m_pending.front().atMs <= nowMs) {
        out.insert(out.end(), m_pending.front().bytes.begin(), m_pending.front().bytes.end());
        m_pending.pop_front();
    }
    for (auto it = m_erasing.begin(); it != m_erasing.end();)
        it = it->second <= nowMs ? m_erasing.erase(it) : std::next(it);
}

std::uint64_t CTrxBootLoader::NextEventMs() const { return m_pending.empty() ? kNever : m_pending.front().atMs; }

} // namespace sim
