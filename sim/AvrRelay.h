// The handset's auxiliary-processor relay on the serial line: recognises the host's DTR
// start sequence, answers the one-byte relay commands and, in programming mode, carries
// out framed AVR serial-programming instructions on a CAtmegaModel.
//
// Use (the simulator core owns the line and the clock):
//   CAtmegaModel chip;  CAvrRelay relay(chip);
//   relay.OnDtr(level, now);                 // every DTR report from the host, always
//   relay.OnBytes(p, n, now, out);           // every line byte, always: ignored while idle
//                                            //   (they only break a start sequence); the
//                                            //   AT side must not see them while Active()
//   relay.Poll(now, out);                    // at or after NextEventMs(): delayed answers
//   if (relay.TakeActivated())  ...          // the start sequence was answered: the relay
//                                            //   owns the line from now on
//   if (relay.TakeRestartRequest()) ...      // 'R' was answered: restart the handset, then
//   relay.Reset();                           //   (after any restart) back to idle
// Bytes appended to `out` go to the host in order.
//
// The start sequence: at least four rising edges of DTR, each within kMaxRiseGapMs of
// the one before, with no line bytes in between; answered once DTR has stayed high for
// kSettleMs. Edges are timed as they arrive, and a busy simulator may receive a burst of
// them at once, so the short pulse widths are not checked; the count and the absence of
// bytes are what no other host action produces. A closed port counts as DTR low: the core
// reports OnDtr(false, now) when the host disconnects. A single pulse (the boot loader
// wake-up), opening or closing the port, DTR raised before a ping, and any pattern with
// bytes between its edges are ignored.
//
// Wire: command mode answers 'P' and 'R' with 'Y', 'V' with 'Y' and enters programming
// mode, any other byte with 'N'. Programming mode takes frames 0xAA, letter, arguments
// (bytes before 0xAA are dropped; a frame left incomplete for kFrameTimeoutMs is dropped)
// and answers 'Y' plus data, or 'N' for an unknown letter.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "sim/AtmegaModel.h"

namespace sim {

// The relay's wire constants, declared once.
namespace relay {
constexpr std::uint8_t kYes = 'Y';
constexpr std::uint8_t kNo = 'N';
constexpr std::uint8_t kPing = 'P';
constexpr std::uint8_t kReboot = 'R';
constexpr std::uint8_t kAvrMode = 'V';
constexpr std::uint8_t kFrameStart = 0xAA;
// AVR programming instruction letters.
constexpr std::uint8_t kProgEnable = '#';
constexpr std::uint8_t kChipErase = '!';
constexpr std::uint8_t kPollReady = 'r';
constexpr std::uint8_t kLoadLow = 'L';
constexpr std::uint8_t kLoadHigh = 'H';
constexpr std::uint8_t kWritePage = 'W';
constexpr std::uint8_t kReadLow = 'l';
constexpr std::uint8_t kReadHigh = 'h';
constexpr std::uint8_t kReadSignature = 's';
constexpr std::uint8_t kReadExtFuse = 'e';
constexpr std::uint8_t kReadHighFuse = 'g';
constexpr std::uint8_t kReadFuse = 'f';
constexpr std::uint8_t kReadLock = 'k';
constexpr std::uint8_t kWriteExtFuse = 'E';
constexpr std::uint8_t kWriteHighFuse = 'G';
constexpr std::uint8_t kWriteFuse = 'F';
constexpr std::uint8_t kWriteLock = 'K';
constexpr std::uint8_t kEcho = '~';
} // namespace relay

class CAvrRelay {
public:
    static constexpr std::uint64_t kMaxRiseGapMs = 3000;
    static constexpr std::uint64_t kSettleMs = 50;
    static constexpr std::uint64_t kFrameTimeoutMs = 100;
    static constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

    enum class Mode { Idle, Command, Programming };

    explicit CAvrRelay(CAtmegaModel& chip);

    void OnDtr(bool level, std::uint64_t nowMs);
    void OnBytes(const std::uint8_t* data, std::size_t len, std::uint64_t nowMs, std::vector<std::uint8_t>& out);
    void Poll(std::uint64_t nowMs, std::vector<std::uint8_t>& out);
    std::uint64_t NextEventMs() const;

    Mode GetMode() const { return m_mode; }
    bool Active() const { return m_mode != Mode::Idle; }
    bool TakeActivated() { return Take(m_activated); }
    bool TakeRestartRequest() { return Take(m_restart); }
    // The handset restarted: idle, sequence forgotten, chip out of programming mode.
    void Reset();

    // Bytes sent before the final 'Y' when the start sequence is answered.
    void SetGreeting(std::vector<std::uint8_t> bytes) { m_greeting = std::move(bytes); }

    // ---- faults ----
    // The relay answers nothing at all (start sequence, commands, frames).
    void SetSilent(bool silent) { m_silent = silent; }
    // The next n command bytes or frames are answered 'N' instead of being carried out.
    void RefuseNext(unsigned n) { m_refuse = n; }

    struct Counters {
        unsigned starts = 0;   // start sequences answered
        unsigned pings = 0;
        unsigned reboots = 0;
        unsigned avrModes = 0;
        unsigned frames = 0;   // programming frames carried out
        unsigned refused = 0;  // answered 'N'
    };
    const Counters& GetCounters() const { return m_counters; }

private:
    static bool Take(bool& flag)
    {
        const bool was = flag;
        flag = false;
        return was;
    }
    void ForgetSequence();
    void CommandByte(std::uint8_t b, std::vector<std::uint8_t>& out);
    void FrameByte(std::uint8_t b, std::uint64_t nowMs, std::vector<std::uint8_t>& out);
    void RunFrame(std::uint64_t nowMs, std::vector<std::uint8_t>& out);

    CAtmegaModel& m_chip;
    Mode m_mode = Mode::Idle;
    bool m_activated = false;
    bool m_restart = false;
    std::vector<std::uint8_t> m_greeting{'\r', '\n'};

    // DTR start sequence recogniser.
    bool m_dtr = false;
    std::uint64_t m_lastRise = 0;
    unsigned m_rises = 0;
    std::uint64_t m_answerAt = kNever;

    // Programming frame being received.
    std::vector<std::uint8_t> m_frame;
    std::size_t m_frameNeed = 0;
    std::uint64_t m_lastFrameByte = 0;

    bool m_silent = false;
    unsigned m_refuse = 0;
    Counters m_counters;
};

} // namespace sim
