// The transceiver's boot loader: the binary command protocol on the serial line (or
// carried in Upgrade-channel messages), working on a CTrxFlash.
//
// Use (the simulator core decides when the boot loader owns the line):
//   CTrxFlash flash;  CTrxBootLoader loader(flash);
//   loader.OnBytes(p, n, now, out);          // line bytes while the boot loader is active
//   loader.Poll(now, out);                   // at or after NextEventMs(): delayed answers
//   if (loader.TakeBootRequest()) ...        // CMD_BOOT arrived: restart into the image
//   loader.Reset();                          // after any restart: parser idle, RAM cleared
// Bytes appended to `out` go to the host in order. With SetLinkTransport(true) every
// command byte is preceded by a sequence byte (the Upgrade-channel form); the core
// unwraps the channel's messages and passes their bytes here, and sends `out` back as
// Upgrade messages.
//
// Commands: ping 0x80 (echo only), hardware id 0x83, fill 0x85, erase 0x8C, write 0x8F,
// boot 0xC6 (no answer). Parameters and fill data arrive seven-in-eight encoded; every
// answer is the echo of the command byte and an 8-byte encoded reply (status, 16-bit
// value, 32-bit value). A refused command (bad magic, address outside the flash, a fill
// beyond the RAM buffer) is answered with kNak alone. A byte with its top bit set always
// starts a new command (encoded bytes never have it), and a command left incomplete for
// kCommandTimeoutMs is dropped, so a host that gives up and starts again is understood.
//
// Erase answers at once and leaves the sector busy for EraseMs; a write that touches a
// busy sector programs nothing and its checksum shows it (the host must wait). A write is
// answered after WriteMs. Fills go to a RAM buffer of kRamSize bytes.
#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <vector>

#include "sim/TrxFlash.h"

namespace sim {

// The boot loader's wire constants, declared once.
namespace bootloader {
constexpr std::uint8_t kCmdPing = 0x80;
constexpr std::uint8_t kCmdHwVersion = 0x83;
constexpr std::uint8_t kCmdFill = 0x85;
constexpr std::uint8_t kCmdErase = 0x8C;
constexpr std::uint8_t kCmdWrite = 0x8F;
constexpr std::uint8_t kCmdBoot = 0xC6;
constexpr std::uint8_t kNak = 0x15;
constexpr std::uint32_t kEraseMagic1 = 0x556767;
constexpr std::uint32_t kEraseMagic2 = 0x667878;
constexpr std::uint32_t kEraseMagic4 = 0x77898989;
constexpr std::uint32_t kWriteMagic4 = 0x99ABABAB;
constexpr std::size_t kParamBytes = 14;   // p1, p2: 3 bytes BE; p3, p4: 4 bytes BE
constexpr std::size_t kParamWire = 16;    // two encoded groups
constexpr std::size_t kReplyWire = 8;     // one encoded group
constexpr std::uint32_t kChecksumXor = 0xAAAAAAAA;

// Seven-in-eight: bit j of output byte k is bit k of input byte j.
void Encode7(const std::uint8_t in[7], std::uint8_t out[8]);
void Decode7(const std::uint8_t in[8], std::uint8_t out[7]);
} // namespace bootloader

class CTrxBootLoader {
public:
    static constexpr std::size_t kRamSize = 0x10000;
    static constexpr std::uint64_t kCommandTimeoutMs = 2000;
    static constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

    explicit CTrxBootLoader(CTrxFlash& flash);

    void OnBytes(const std::uint8_t* data, std::size_t len, std::uint64_t nowMs, std::vector<std::uint8_t>& out);
    void Poll(std::uint64_t nowMs, std::vector<std::uint8_t>& out);
    std::uint64_t NextEventMs() const;

    bool TakeBootRequest()
    {
        const bool was = m_boot;
        m_boot = false;
        return was;
    }
    void Reset();
    void SetLinkTransport(bool on) { m_link = on; }

    // Timings (ms of the simulator clock).
    void SetEraseMs(std::uint64_t ms) { m_eraseMs = ms; }
    void SetWriteMs(std::uint64_t ms) { m_writeMs = ms; }

    // ---- faults: each applies to the next `count` commands of its kind ----
    enum class Fault {
        EraseFails,        // answered kNak, nothing erased
        FillBadChecksum,   // data stored, reply checksum wrong
        WriteBadChecksum,  // flash programmed, reply checksum wrong
        NoAnswer,          // any command: nothing sent back (the host times out)
    };
    void InjectFault(Fault fault, unsigned count);
    void ClearFaults();

    struct Counters {
        unsigned pings = 0, hwVersions = 0, fills = 0, erases = 0, writes = 0, boots = 0;
        unsigned refused = 0;   // answered kNak
        unsigned dropped = 0;   // incomplete commands dropped
        unsigned busyWrites = 0;// writes that hit a sector still erasing
    };
    const Counters& GetCounters() const { return m_counters; }

private:
    enum class Stage { Idle, Sequence, Params, Data };

    void Begin(std::uint8_t cmd, std::uint64_t nowMs, std::vector<std::uint8_t>& out);
    void Execute(std::uint64_t nowMs, std::vector<std::uint8_t>& out);
    void Answer(std::uint8_t cmd, std::uint8_t status, std::uint16_t v16, std::uint32_t v32, std::uint64_t atMs,
                std::uint64_t nowMs, std::vector<std::uint8_t>& out);
    void Send(std::vector<std::uint8_t> bytes, std::uint64_t atMs, std::uint64_t nowMs, std::vector<std::uint8_t>& out);
    bool TakeFault(Fault f);
    bool SectorBusy(std::uint32_t address, std::size_t len, std::uint64_t nowMs) const;

    CTrxFlash& m_flash;
    std::vector<std::uint8_t> m_ram;
    bool m_link = false;
    bool m_boot = false;
    std::uint64_t m_eraseMs = 1000;
    std::uint64_t m_writeMs = 100;

    Stage m_stage = Stage::Idle;
    std::uint8_t m_cmd = 0;
    std::vector<std::uint8_t> m_wire;   // encoded bytes of the current group(s)
    std::uint32_t m_p[4] = {0, 0, 0, 0};
    std::size_t m_dataWire = 0;         // encoded fill bytes still expected
    std::uint32_t m_dataDone = 0;       // fill bytes decoded so far
    std::uint32_t m_dataSum = 0;        // their sum
    std::uint64_t m_lastByteMs = 0;

    struct Pending {
        std::uint64_t atMs;
        std::vector<std::uint8_t> bytes;
    };
    std::deque<Pending> m_pending;
    std::map<std::uint32_t, std::uint64_t> m_erasing; // sector start -> busy until

    std::map<Fault, unsigned> m_faults;
    Counters m_counters;
};

} // namespace sim
