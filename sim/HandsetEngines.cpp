/*
 * Feeds the handset's serial bytes, line changes and DFU requests into three protocol engines: the
 * relay over the modelled chip, the transceiver boot loader over its flash, and the DFU device.
 * Before a command reaches its engine, any armed fault for that command is aimed at it, and the
 * command is noted in the handset's history. Every entry point collects engine output in one
 * buffer and ends in Settle. Settle sends that output to the host, acts on the engines'
 * line-takeover and restart requests, and keeps one poll timer at the earliest engine deadline.
 * Memories move out of the HandsetState at construction and go back through CopyMemoriesInto.
 */
#include "sim/HandsetEngines.h"

#include <sstream>

#include "platform/Clock.h"
#include "sim/Handset.h"

namespace sim {

namespace {

// Maps the state's device name to a modelled part; any name not listed here gets the default part
// returned at the end.
AvrPartId PartByName(const std::string& name)
{
    if (name == "ATmega164P")
        return AvrPartId::ATmega164P;
    if (name == "ATmega324P")
        return AvrPartId::ATmega324P;
    if (name == "ATmega640")
        return AvrPartId::ATmega640;
    if (name == "ATmega1280")
        return AvrPartId::ATmega1280;
    return AvrPartId::ATmega644P;
}

// Argument bytes that follow each programming letter.
std::size_t FrameArgs(std::uint8_t letter)
{
    // Letters not listed take no argument bytes, so the tracker in FeedRelay goes straight back to
    // waiting for a frame start.
    switch (letter) {
    case relay::kLoadLow:
    case relay::kLoadHigh:
    case relay::kWritePage:
    case relay::kReadLow:
    case relay::kReadHigh:
        return 2;
    case relay::kReadSignature:
    case relay::kWriteExtFuse:
    case relay::kWriteHighFuse:
    case relay::kWriteFuse:
    case relay::kWriteLock:
    case relay::kEcho:
        return 1;
    default:
        return 0;
    }
}

// These names are used only for the history; an unknown command byte gives null, and
// FeedBootLoader then notes nothing for it.
const char* TrxCommandName(std::uint8_t cmd)
{
    switch (cmd) {
    case bootloader::kCmdPing: return "PING";
    case bootloader::kCmdHwVersion: return "HW_VERSION";
    case bootloader::kCmdFill: return "FILL";
    case bootloader::kCmdErase: return "ERASE";
    case bootloader::kCmdWrite: return "WRITE";
    case bootloader::kCmdBoot: return "BOOT";
    default: return nullptr;
    }
}

} // namespace

// The boot loader and relay hold references to m_trxFlash and m_chip, which are declared before
// them and so are built first. The state's memory vectors are cleared after being taken, so they
// end up empty whether or not the move emptied them. Fuses are read by index in the order
// extended, high, low, lock.
HandsetEngines::HandsetEngines(Handset& handset, HandsetState& state)
    : m_handset(handset), m_trxFlash(state.trxHardwareId), m_chip(PartByName(state.atmegaDevice)),
      m_dfu(std::make_unique<CDfuDevice>())
{
    m_trxFlash.SetData(std::move(state.trxFlash));
    state.trxFlash.clear();
    m_chip.LoadFlash(0, state.atmegaFlash);
    state.atmegaFlash.clear();
    m_chip.SetFuse(CAtmegaModel::Fuse::Extended, state.atmegaFuses[0]);
    m_chip.SetFuse(CAtmegaModel::Fuse::High, state.atmegaFuses[1]);
    m_chip.SetFuse(CAtmegaModel::Fuse::Low, state.atmegaFuses[2]);
    m_chip.SetFuse(CAtmegaModel::Fuse::Lock, state.atmegaFuses[3]);
    m_dfu->SetApplication(std::move(state.appSlot));
    m_dfu->SetLoader(std::move(state.loaderSlot));
    state.appSlot.clear();
    state.loaderSlot.clear();
}

// Cancels a pending poll so that its callback, which captures this, cannot run after destruction.
HandsetEngines::~HandsetEngines()
{
    if (m_pollTimer != 0)
        m_handset.Loop().Cancel(m_pollTimer);
}

// Reverses the constructor: fuses go back in the same extended, high, low, lock order, so a saved
// and reloaded state restores each fuse to its own slot.
void HandsetEngines::CopyMemoriesInto(HandsetState& state) const
{
    state.trxFlash = m_trxFlash.Data();
    state.atmegaFlash = m_chip.Flash();
    state.atmegaFuses = {m_chip.ReadFuse(CAtmegaModel::Fuse::Extended), m_chip.ReadFuse(CAtmegaModel::Fuse::High),
                         m_chip.ReadFuse(CAtmegaModel::Fuse::Low), m_chip.ReadFuse(CAtmegaModel::Fuse::Lock)};
    state.appSlot = m_dfu->Application();
    state.loaderSlot = m_dfu->Loader();
}

// Output is one "name value" pair per line, each ending in a newline, grouped as relay, chip, boot
// loader, then DFU.
std::string HandsetEngines::Counters() const
{
    std::ostringstream out;
    const auto& r = m_relay.GetCounters();
    out << "relay-starts " << r.starts << "\nrelay-pings " << r.pings << "\nrelay-reboots " << r.reboots
        << "\nrelay-avr-modes " << r.avrModes << "\nrelay-frames " << r.frames << "\nrelay-refused " << r.refused << "\n";
    const auto& c = m_chip.GetCounters();
    out << "avr-chip-erases " << c.chipErases << "\navr-page-writes " << c.pageWrites << "\navr-fuse-writes "
        << c.fuseWrites << "\navr-busy-violations " << c.busyViolations << "\n";
    const auto& b = m_bootLoader.GetCounters();
    out << "trx-pings " << b.pings << "\ntrx-hw-versions " << b.hwVersions << "\ntrx-fills " << b.fills
        << "\ntrx-erases " << b.erases << "\ntrx-writes " << b.writes << "\ntrx-boots " << b.boots << "\ntrx-refused "
        << b.refused << "\ntrx-busy-writes " << b.busyWrites << "\n";
    const auto& d = m_dfu->GetCounters();
    out << "dfu-blocks " << d.blocks << "\ndfu-downloads " << d.downloads << "\ndfu-bad-files " << d.badFiles
        << "\ndfu-stalls " << d.stalls << "\ndfu-resets " << d.resets << "\n";
    return out.str();
}

// Runs at each boot. The relay and boot loader start idle, and the frame tracker forgets any
// half-seen frame. Only a DFU boot replaces the DFU device; the new device carries over the two
// image slots, and everything else starts over, so the armed-fault flag is cleared with it.
void HandsetEngines::OnBoot(bool dfuMode)
{
    m_relay.Reset();
    m_bootLoader.Reset();
    m_frameArgsLeft = 0;
    m_frameLetterNext = false;
    if (dfuMode) {
        // The DFU function starts afresh; what the processor holds stays.
        auto fresh = std::make_unique<CDfuDevice>();
        fresh->SetApplication(m_dfu->Application());
        fresh->SetLoader(m_dfu->Loader());
        m_dfu = std::move(fresh);
        m_dfuFaultArmed = false;
    }
}

// Runs when the handset leaves the bus. The DFU socket goes with it, and the poll timer is
// cancelled so that no Settle runs while the handset is off.
void HandsetEngines::OnLeave()
{
    m_dfuServer.reset();
    m_relay.Reset();
    m_bootLoader.Reset();
    if (m_pollTimer != 0) {
        m_handset.Loop().Cancel(m_pollTimer);
        m_pollTimer = 0;
    }
}

// DTR low is reported to the relay first. If the relay is still active afterwards, it is reset
// outright and the frame tracker cleared, so a host that closes mid-programming leaves no relay
// session behind. Settle then delivers any output and reschedules the poll.
void HandsetEngines::OnHostDisconnected()
{
    std::vector<std::uint8_t> out;
    m_relay.OnDtr(false, platform::NowMs());
    if (m_relay.Active()) {
        // Closing the port drops DTR, which releases the relay.
        m_relay.Reset();
        m_frameArgsLeft = 0;
        m_frameLetterNext = false;
    }
    Settle(out);
}

// The relay-silent switch is read again at every line change, before DTR reaches the relay, so
// toggling the fault takes effect at the next change. A silent change counts once as struck.
void HandsetEngines::OnHostLines(std::uint8_t lines)
{
    std::vector<std::uint8_t> out;
    Faults& faults = m_handset.GetFaults();
    const bool silent = faults.Switch("relay-silent");
    m_relay.SetSilent(silent);
    if (silent)
        faults.CountStruck("relay-silent"); // a line change the relay did not act on
    m_relay.OnDtr((lines & simwire::kLineDtr) != 0, platform::NowMs());
    Settle(out);
}

// The boot loader or the relay takes every byte when it owns the line. Otherwise the relay only
// watches, and false tells the handset to pass the bytes to its own line owner.
bool HandsetEngines::OnHostBytes(const std::uint8_t* data, std::size_t len, LineOwner line)
{
    const std::uint64_t now = platform::NowMs();
    std::vector<std::uint8_t> out;
    bool taken = false;
    if (line == LineOwner::TrxBootLoader) {
        FeedBootLoader(data, len, now, out);
        taken = true;
    } else if (line == LineOwner::Relay) {
        FeedRelay(data, len, now, out);
        taken = true;
    } else {
        // An idle relay only watches: bytes break a start sequence in progress.
        m_relay.OnBytes(data, len, now, out);
    }
    Settle(out);
    return taken;
}

// Command bytes have the top bit set. Bytes are fed in runs that each start at a command byte, so
// a fault is injected after the previous command's data has been delivered and before the new
// command arrives. Example: 0x01 0x02 CMD 0x03 feeds [0x01 0x02], arms a fault if one matches CMD,
// and feeds [CMD 0x03] after the loop.
void HandsetEngines::FeedBootLoader(const std::uint8_t* data, std::size_t len, std::uint64_t now,
                                    std::vector<std::uint8_t>& out)
{
    Faults& faults = m_handset.GetFaults();
    std::size_t from = 0;
    for (std::size_t i = 0; i < len; ++i) {
        const std::uint8_t b = data[i];
        if ((b & 0x80) == 0)
            continue;
        // A command byte: aim armed faults at this command before the loader sees it.
        if (i > from)
            m_bootLoader.OnBytes(data + from, i - from, now, out);
        from = i;
        if (const char* name = TrxCommandName(b))
            m_handset.Note(std::string("TRX ") + name);
        // The chain stops at the first TakeOne that succeeds, so each command byte gets at most
        // one fault. For FILL, fill-fail is tried before fill-badsum, and for WRITE, write-fail
        // before write-badsum, so a pending badsum fault waits while a fail fault of the same
        // command remains.
        if (b == bootloader::kCmdErase && faults.TakeOne("erase-fail"))
            m_bootLoader.InjectFault(CTrxBootLoader::Fault::EraseFails, 1);
        else if (b == bootloader::kCmdFill && faults.TakeOne("fill-fail"))
            m_bootLoader.InjectFault(CTrxBootLoader::Fault::NoAnswer, 1);
        else if (b == bootloader::kCmdFill && faults.TakeOne("fill-badsum"))
            m_bootLoader.InjectFault(CTrxBootLoader::Fault::FillBadChecksum, 1);
        else if (b == bootloader::kCmdWrite && faults.TakeOne("write-fail"))
            m_bootLoader.InjectFault(CTrxBootLoader::Fault::NoAnswer, 1);
        else if (b == bootloader::kCmdWrite && faults.TakeOne("write-badsum"))
            m_bootLoader.InjectFault(CTrxBootLoader::Fault::WriteBadChecksum, 1);
    }
    // Feeds the tail run from the last command byte, or the whole buffer when no byte had the top
    // bit set.
    if (len > from)
        m_bootLoader.OnBytes(data + from, len - from, now, out);
}

// Bytes go to the relay one at a time so that its mode can be checked before each one. In command
// mode every byte is noted. In programming mode a tracker follows each frame: a frame-start byte,
// then a letter, then FrameArgs(letter) argument bytes. This way faults are armed only on a real
// write-page or chip-erase letter, never on an argument byte that happens to have the same value.
void HandsetEngines::FeedRelay(const std::uint8_t* data, std::size_t len, std::uint64_t now, std::vector<std::uint8_t>& out)
{
    Faults& faults = m_handset.GetFaults();
    const bool silent = faults.Switch("relay-silent");
    m_relay.SetSilent(silent);
    // When silent, every byte of this chunk counts as struck, whereas OnHostLines counts one per
    // line change.
    if (silent)
        faults.CountStruck("relay-silent", len);
    for (std::size_t i = 0; i < len; ++i) {
        const std::uint8_t b = data[i];
        if (m_relay.GetMode() == CAvrRelay::Mode::Command) {
            m_handset.Note(std::string("RELAY ") + static_cast<char>(b));
        } else if (m_relay.GetMode() == CAvrRelay::Mode::Programming) {
            // This is the letter byte; it sets how many argument bytes to skip before looking for
            // the next frame start.
            if (m_frameLetterNext) {
                m_frameLetterNext = false;
                m_frameArgsLeft = FrameArgs(b);
                m_handset.Note(std::string("AVR ") + static_cast<char>(b));
                if (b == relay::kWritePage && faults.TakeOne("avr-write-fail"))
                    m_relay.RefuseNext(1);
                else if (b == relay::kChipErase && faults.TakeOne("avr-erase-fail"))
                    m_relay.RefuseNext(1);
            } else if (m_frameArgsLeft > 0) {
                --m_frameArgsLeft;
            } else if (b == relay::kFrameStart) {
                // A frame-start byte counts only when no arguments are pending; other bytes
                // between frames are ignored by the tracker.
                m_frameLetterNext = true;
            }
        }
        // The byte reaches the relay only after the tracker has run, so RefuseNext is already set
        // when the relay handles that letter.
        m_relay.OnBytes(&b, 1, now, out);
    }
}

// A transceiver wake-up returns the boot loader to its starting state.
void HandsetEngines::OnTrxWakeUp() { m_bootLoader.Reset(); }

// Polls both engines at the current time so that output due by now is included, then sends
// everything collected. The Take calls consume each request, so every request is acted on once.
// When the relay activates, the line passes to it and the frame tracker starts over.
void HandsetEngines::Settle(std::vector<std::uint8_t>& out)
{
    const std::uint64_t now = platform::NowMs();
    m_relay.Poll(now, out);
    m_bootLoader.Poll(now, out);
    m_handset.SendToHost(out);
    out.clear();

    if (m_relay.TakeActivated()) {
        m_handset.SetLine(LineOwner::Relay);
        m_frameArgsLeft = 0;
        m_frameLetterNext = false;
    }
    // Restart requests from the relay or the boot loader restart the handset normally, never into
    // DFU.
    if (m_relay.TakeRestartRequest())
        m_handset.Restart(false);
    if (m_bootLoader.TakeBootRequest())
        m_handset.Restart(false);

    // When neither engine has a deadline, the minimum equals kNever and the timer is cancelled. An
    // unchanged deadline keeps the existing timer instead of cancelling and re-arming it after
    // every byte.
    const std::uint64_t next = std::min(m_relay.NextEventMs(), m_bootLoader.NextEventMs());
    if (next == CAvrRelay::kNever) {
        if (m_pollTimer != 0) {
            m_handset.Loop().Cancel(m_pollTimer);
            m_pollTimer = 0;
        }
        return;
    }
    if (m_pollTimer != 0 && m_pollAt == next)
        return;
    if (m_pollTimer != 0)
        m_handset.Loop().Cancel(m_pollTimer);
    m_pollAt = next;
    // The callback zeroes m_pollTimer before settling, so the nested Settle sees no timer and can
    // arm the next one.
    m_pollTimer = m_handset.Loop().At(next, [this] {
        m_pollTimer = 0;
        std::vector<std::uint8_t> bytes;
        Settle(bytes);
    });
}

// Creates the DFU socket, named after the handset's DFU name in the settings directory, when the
// function becomes visible, and removes it when hidden. A repeated call with the same visibility
// does nothing. AfterDfuRequest runs once at creation so that a configured failing block is armed
// before the first request.
void HandsetEngines::UpdateDfuServer(bool visible)
{
    if (visible && !m_dfuServer) {
        m_dfuServer = std::make_unique<DfuPortServer>(m_handset.Loop(),
                                                      m_handset.Settings().dir + "/" + m_handset.DfuName() + ".sock",
                                                      *m_dfu, [this] { AfterDfuRequest(); },
                                                      [this](const std::string& what) { m_handset.Note("DFU " + what); });
        AfterDfuRequest();
    } else if (!visible && m_dfuServer) {
        m_dfuServer.reset();
    }
}

// Runs after each DFU request. A dfu-error-block value of zero or more arms that block once per
// device. Once the device reports dfuERROR with errWRITE, the fault counts as struck and is
// cleared from both the faults and the device. A pending device restart request then restarts the
// handset.
void HandsetEngines::AfterDfuRequest()
{
    Faults& faults = m_handset.GetFaults();
    const std::int64_t block = faults.Value("dfu-error-block", -1);
    if (block >= 0 && !m_dfuFaultArmed) {
        m_dfu->FailBlock(static_cast<unsigned>(block));
        m_dfuFaultArmed = true;
    }
    if (m_dfuFaultArmed && m_dfu->State() == dfu::dfuERROR && m_dfu->Status() == dfu::errWRITE) {
        faults.CountStruck("dfu-error-block");
        faults.Clear("dfu-error-block");
        m_dfu->ClearFaults();
        m_dfuFaultArmed = false;
    }
    if (m_dfu->TakeRestartRequest())
        m_handset.Restart(false);
}

} // namespace sim
