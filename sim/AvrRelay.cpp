/*
 * Stands between the serial line and the ATmega model as the handset's relay, in three modes. From
 * Idle, DTR edges reported through OnDtr arm a start; Poll answers it with the greeting and kYes
 * once DTR has stayed high long enough, which enters Command mode. In Command mode single bytes
 * ping, reboot or switch to Programming. In Programming mode, bytes are gathered into frames of
 * start byte, instruction letter and argument bytes, and RunFrame carries each frame out on the
 * chip. m_silent mutes every reply, and m_refuse makes requests answer kNo while it counts down.
 */
#include "sim/AvrRelay.h"

namespace sim {

namespace {

struct Instruction {
    std::uint8_t letter;
    std::uint8_t args;
};

// Argument bytes of each programming instruction.
constexpr Instruction kInstructions[] = {
    {relay::kProgEnable, 0},  {relay::kChipErase, 0},     {relay::kPollReady, 0}, {relay::kLoadLow, 2},
    {relay::kLoadHigh, 2},    {relay::kWritePage, 2},     {relay::kReadLow, 2},   {relay::kReadHigh, 2},
    {relay::kReadSignature, 1}, {relay::kReadExtFuse, 0}, {relay::kReadHighFuse, 0}, {relay::kReadFuse, 0},
    {relay::kReadLock, 0},    {relay::kWriteExtFuse, 1},  {relay::kWriteHighFuse, 1}, {relay::kWriteFuse, 1},
    {relay::kWriteLock, 1},   {relay::kEcho, 1},
};

// A letter that is not listed gives nullptr, which FrameByte answers with kNo.
const Instruction* Find(std::uint8_t letter)
{
    for (const Instruction& i : kInstructions)
        if (i.letter == letter)
            return &i;
    return nullptr;
}

} // namespace

CAvrRelay::CAvrRelay(CAtmegaModel& chip) : m_chip(chip) {}

// Reset clears the mode, the frame and any pending start, and takes the chip out of programming
// mode. The last DTR level is kept, so the next report is still compared against it.
void CAvrRelay::Reset()
{
    m_mode = Mode::Idle;
    m_activated = false;
    m_restart = false;
    m_frame.clear();
    m_chip.Release();
    ForgetSequence();
}

void CAvrRelay::ForgetSequence()
{
    m_rises = 0;
    m_answerAt = kNever;
}

void CAvrRelay::OnDtr(bool level, std::uint64_t nowMs)
{
    if (level == m_dtr)
        return; // a repeated report is no edge
    m_dtr = level;
    if (!level) {
        m_answerAt = kNever; // not settled: more pulses may follow
        // A fall long after the last rise means the pulse train has stopped, so the rises are
        // forgotten.
        if (m_rises > 0 && nowMs - m_lastRise > kMaxRiseGapMs)
            ForgetSequence();
        return;
    }
    // Rises count only while each comes within kMaxRiseGapMs of the one before; a late rise starts
    // again at 1. From the fourth rise on, the answer is due kSettleMs later, and any fall cancels
    // it until the next rise.
    if (m_rises > 0 && nowMs - m_lastRise <= kMaxRiseGapMs)
        ++m_rises;
    else
        m_rises = 1;
    m_lastRise = nowMs;
    if (m_rises >= 4)
        m_answerAt = nowMs + kSettleMs;
}

void CAvrRelay::Poll(std::uint64_t nowMs, std::vector<std::uint8_t>& out)
{
    if (m_answerAt == kNever || nowMs < m_answerAt || !m_dtr)
        return;
    ForgetSequence();
    // A silent relay still uses up the sequence but never activates.
    if (m_silent)
        return;
    // The relay restarts its side: command mode, the chip leaves programming mode.
    m_mode = Mode::Command;
    m_frame.clear();
    m_chip.Release();
    m_activated = true;
    ++m_counters.starts;
    out.insert(out.end(), m_greeting.begin(), m_greeting.end());
    out.push_back(relay::kYes);
}

std::uint64_t CAvrRelay::NextEventMs() const { return m_answerAt; }

void CAvrRelay::OnBytes(const std::uint8_t* data, std::size_t len, std::uint64_t nowMs, std::vector<std::uint8_t>& out)
{
    if (len == 0)
        return;
    // Line traffic is no part of a start sequence.
    ForgetSequence();
    for (std::size_t i = 0; i < len; ++i) {
        // In Idle mode bytes are ignored.
        if (m_mode == Mode::Command)
            CommandByte(data[i], out);
        else if (m_mode == Mode::Programming)
            FrameByte(data[i], nowMs, out);
    }
}

void CAvrRelay::CommandByte(std::uint8_t b, std::vector<std::uint8_t>& out)
{
    if (m_silent)
        return;
    const bool known = b == relay::kPing || b == relay::kReboot || b == relay::kAvrMode;
    // Unknown bytes always get kNo. m_refuse is used up only by known commands, which are then
    // refused as well.
    if (!known || m_refuse > 0) {
        if (known)
            --m_refuse;
        ++m_counters.refused;
        out.push_back(relay::kNo);
        return;
    }
    out.push_back(relay::kYes);
    if (b == relay::kPing) {
        ++m_counters.pings;
    } else if (b == relay::kReboot) {
        ++m_counters.reboots;
        m_restart = true;
    } else {
        ++m_counters.avrModes;
        // The relay now takes frames, but the chip still ignores memory instructions until a
        // kProgEnable frame arrives.
        m_mode = Mode::Programming;
        m_frame.clear();
    }
}

void CAvrRelay::FrameByte(std::uint8_t b, std::uint64_t nowMs, std::vector<std::uint8_t>& out)
{
    // A byte arriving more than kFrameTimeoutMs after the previous one drops the partial frame, so
    // that byte can begin a new one.
    if (!m_frame.empty() && nowMs - m_lastFrameByte > kFrameTimeoutMs)
        m_frame.clear(); // an abandoned frame
    m_lastFrameByte = nowMs;
    if (m_frame.empty()) {
        // Bytes between frames that are not kFrameStart are dropped without a reply.
        if (b == relay::kFrameStart)
            m_frame.push_back(b);
        return;
    }
    m_frame.push_back(b);
    if (m_frame.size() == 2) {
        const Instruction* ins = Find(b);
        if (ins == nullptr) {
            m_frame.clear();
            if (!m_silent) {
                ++m_counters.refused;
                out.push_back(relay::kNo);
            }
            return;
        }
        // A signature read needs the start byte, the letter and one index byte, 3 in all.
        // Instructions with no arguments run as soon as their letter arrives.
        m_frameNeed = 2u + ins->args;
    }
    if (m_frame.size() == m_frameNeed)
        RunFrame(nowMs, out);
}

void CAvrRelay::RunFrame(std::uint64_t nowMs, std::vector<std::uint8_t>& out)
{
    // Moving takes the bytes out, and clear leaves m_frame in a known empty state for the next
    // frame.
    const std::vector<std::uint8_t> f = std::move(m_frame);
    m_frame.clear();
    if (m_silent)
        return;
    if (m_refuse > 0) {
        --m_refuse;
        ++m_counters.refused;
        out.push_back(relay::kNo);
        return;
    }
    ++m_counters.frames;
    using Fuse = CAtmegaModel::Fuse;
    const std::uint8_t letter = f[1];
    // Word addresses arrive high byte first, so arguments 0x01, 0x40 give 320.
    const auto word = [&] { return static_cast<std::uint16_t>((f[2] << 8) | f[3]); };
    // Before programming enable the chip does not listen and its output line idles high.
    const auto fuse = [&](Fuse which) -> std::uint8_t {
        return m_chip.ProgrammingEnabled() ? m_chip.ReadFuse(which) : 0xFF;
    };
    // Every frame carried out answers kYes, and reads, echo and the ready poll add one byte.
    std::vector<std::uint8_t> reply{relay::kYes};
    switch (letter) {
    case relay::kProgEnable: m_chip.ProgrammingEnable(); break;
    case relay::kChipErase: m_chip.ChipErase(nowMs); break;
    case relay::kPollReady:
        // The poll reports 1 only when the chip is in programming mode and its busy time has
        // passed.
        reply.push_back(m_chip.ProgrammingEnabled() && m_chip.Ready(nowMs) ? 1 : 0);
        break;
    case relay::kLoadLow: m_chip.LoadPageLow(f[2], f[3], nowMs); break;
    case relay::kLoadHigh: m_chip.LoadPageHigh(f[2], f[3], nowMs); break;
    case relay::kWritePage: m_chip.WritePage(word(), nowMs); break;
    case relay::kReadLow: reply.push_back(m_chip.ReadFlashLow(word(), nowMs)); break;
    case relay::kReadHigh: reply.push_back(m_chip.ReadFlashHigh(word(), nowMs)); break;
    case relay::kReadSignature: reply.push_back(m_chip.ProgrammingEnabled() ? m_chip.ReadSignature(f[2]) : 0xFF); break;
    case relay::kReadExtFuse: reply.push_back(fuse(Fuse::Extended)); break;
    case relay::kReadHighFuse: reply.push_back(fuse(Fuse::High)); break;
    case relay::kReadFuse: reply.push_back(fuse(Fuse::Low)); break;
    case relay::kReadLock: reply.push_back(fuse(Fuse::Lock)); break;
    case relay::kWriteExtFuse: m_chip.WriteFuse(Fuse::Extended, f[2], nowMs); break;
    case relay::kWriteHighFuse: m_chip.WriteFuse(Fuse::High, f[2], nowMs); break;
    case relay::kWriteFuse: m_chip.WriteFuse(Fuse::Low, f[2], nowMs); break;
    case relay::kWriteLock: m_chip.WriteFuse(Fuse::Lock, f[2], nowMs); break;
    case relay::kEcho: reply.push_back(f[2]); break;
    default: break;
    }
    out.insert(out.end(), reply.begin(), reply.end());
}

} // namespace sim
