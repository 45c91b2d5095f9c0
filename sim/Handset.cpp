/*
 * Models one handset: its power and restart cycle, the USB function it shows, and whoever answers
 * the bytes on its serial line. Boot chooses a mode from the validity of the images and the saved
 * operating mode, sets the line owner, and attaches either the DFU function or a serial COM
 * function. Presence callbacks then create or drop the serial socket server and the DFU server.
 * Delayed work goes through Later, which ties each callback to m_generation, so anything scheduled
 * before a boot or a departure from the bus is skipped. Host bytes pass the vanish-after fault,
 * then the engines, then the current line owner, and AtCommand answers AT commands.
 */
#include "sim/Handset.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/Clock.h"
#include "sim/HandsetEngines.h"

namespace sim {

namespace {

// History keeps at most this many entries; Note drops the oldest one first.
constexpr std::size_t kHistoryLimit = 4096;
constexpr const char* kVendorId = "7A3C";
constexpr const char* kDfuProductId = "54DF";
// A restarting handset finishes what it was saying before it drops off the bus.
constexpr std::uint64_t kLeaveDelayMs = 100;

bool AllDigits(const std::string& s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Empty fields are kept: "a,,b" gives three fields, "a," gives "a" and "", and "" gives one empty
// field, so the +PSKVER field count sees them.
std::vector<std::string> SplitCommas(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t comma = text.find(',', pos);
        out.push_back(text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
        if (comma == std::string::npos)
            return out;
        pos = comma + 1;
    }
}

} // namespace

const char* ModeName(HandsetMode mode)
{
    switch (mode) {
    case HandsetMode::Off: return "off";
    case HandsetMode::Restarting: return "restarting";
    case HandsetMode::Phone: return "phone";
    case HandsetMode::Ptt: return "ptt";
    case HandsetMode::Lua: return "lua";
    case HandsetMode::Dfu: return "dfu";
    case HandsetMode::TrxUpgrade: return "trx-upgrade";
    case HandsetMode::AtmegaUpgrade: return "atmega-upgrade";
    }
    return "?";
}

const char* LineOwnerName(LineOwner owner)
{
    switch (owner) {
    case LineOwner::None: return "none";
    case LineOwner::At: return "at";
    case LineOwner::EchoN: return "echo-n";
    case LineOwner::Relay: return "relay";
    case LineOwner::TrxBootLoader: return "trx-bootloader";
    }
    return "?";
}

Handset::Handset(EventLoop& loop, UsbPresence& usb, Faults& faults, const SimSettings& settings, HandsetState state, int index)
    : m_loop(loop), m_usb(usb), m_faults(faults), m_settings(settings), m_state(std::move(state)), m_index(index)
{
    // The engines must exist before the observer is added, because any presence callback reaches
    // UpdateServers, which uses them.
    m_engines = std::make_unique<HandsetEngines>(*this, m_state);
    m_observer = m_usb.AddObserver([this](const UsbFunction& f, bool arrived) { OnPresence(f, arrived); }, true);
}

Handset::~Handset()
{
    // Pending timers capture this, so they are cancelled before the handset goes away.
    for (auto id : m_timers)
        m_loop.Cancel(id);
    // The observer is removed before the Detach calls below, so the departures they announce do
    // not reach OnPresence during teardown.
    m_usb.RemoveObserver(m_observer);
    m_serial.reset();
    m_engines.reset();
    m_usb.Detach(SerialInstanceId());
    m_usb.Detach(DfuInstanceId());
}

void Handset::Later(std::uint64_t ms, std::function<void()> fn)
{
    // Capturing the generation makes the callback a no-op if a Boot or LeaveBus happens first. The
    // shared id lets the callback remove its own entry from m_timers, and it is filled in before
    // the loop can run the timer.
    const std::uint64_t generation = m_generation;
    auto id = std::make_shared<EventLoop::TimerId>(0);
    *id = m_loop.After(ms, [this, generation, fn = std::move(fn), id] {
        std::erase(m_timers, *id);
        if (generation == m_generation)
            fn();
    });
    m_timers.push_back(*id);
}

std::string Handset::SerialInstanceId() const
{
    // The result has the form USB\VID_7A3C&PID_<serialPid>\<serial>; the DFU id differs only in
    // its PID, so both stay tied to the same serial number.
    return std::string("USB\\VID_") + kVendorId + "&PID_" + m_state.serialPid + "\\" + m_state.serial;
}

std::string Handset::DfuInstanceId() const
{
    return std::string("USB\\VID_") + kVendorId + "&PID_" + kDfuProductId + "\\" + m_state.serial;
}

HandsetState Handset::Snapshot() const
{
    HandsetState copy = m_state;
    // The engines' current memory contents are copied into the snapshot on top of m_state.
    m_engines->CopyMemoriesInto(copy);
    return copy;
}

const std::vector<std::uint8_t>* Handset::Memory(const std::string& name) const
{
    if (name == "trx")
        return &m_engines->TrxFlash().Data();
    if (name == "atmega")
        return &m_engines->Atmega().Flash();
    if (name == "app")
        return &m_engines->Dfu().Application();
    if (name == "loader")
        return &m_engines->Dfu().Loader();
    return nullptr;
}

imageformat::ImageStatus Handset::AppStatus() const
{
    auto st = m_engines->Dfu().ApplicationStatus();
    // A valid image of the wrong kind is reported as invalid, so Boot treats it as having no
    // application.
    if (st.valid && st.kind != imageformat::DfuKind::Application)
        return imageformat::ImageStatus{false, {}, {}, "not an application"};
    return st;
}

imageformat::ImageStatus Handset::LoaderStatus() const
{
    auto st = m_engines->Dfu().LoaderStatus();
    if (st.valid && st.kind != imageformat::DfuKind::Loader)
        return imageformat::ImageStatus{false, {}, {}, "not a loader"};
    return st;
}

imageformat::ImageStatus Handset::TrxStatus() const
{
    return m_engines->TrxFlash().CheckImage();
}

imageformat::ImageStatus Handset::AtmegaStatus() const
{
    return m_engines->Atmega().CheckImage();
}

void Handset::Note(const std::string& entry)
{
    if (m_history.size() >= kHistoryLimit)
        m_history.pop_front();
    m_history.push_back(entry);
}

// ---------------------------------------------------------------------------------------
// Power, restarts and presence
// ---------------------------------------------------------------------------------------

void Handset::PowerOn() { Boot(); }

void Handset::Boot()
{
    // Bumping the generation voids every Later callback queued before this boot.
    ++m_generation;
    m_bootTimer = 0;
    if (m_mode == HandsetMode::Restarting)
        ++m_restarts; // counted when the handset is back, so "restarted" means "up again"
    m_restartPending = false;
    // An unplugged handset stays Off and attaches no USB function.
    if (!m_plugged) {
        m_mode = HandsetMode::Off;
        return;
    }
    m_app = AppStatus();
    m_loader = LoaderStatus();
    m_trx = TrxStatus();
    m_atmega = AtmegaStatus();
    // A DFU request is used by one boot only.
    const bool intoDfu = m_dfuRequested;
    m_dfuRequested = false;
    m_at.Reset();

    // DFU mode lives in the processor's boot code, so even a handset without a valid
    // loader can be reprogrammed; without an application it can do nothing else.
    if (intoDfu || !m_app.valid) {
        // Priority order: a DFU request or a missing application, then the transceiver image, then
        // the ATmega image, then the saved operating mode. With a valid application but invalid
        // transceiver and ATmega images, the mode is TrxUpgrade.
        m_mode = HandsetMode::Dfu;
    } else if (!m_trx.valid) {
        m_mode = HandsetMode::TrxUpgrade;
    } else if (!m_atmega.valid) {
        m_mode = HandsetMode::AtmegaUpgrade;
    } else {
        switch (m_state.operating) {
        case OperatingMode::Phone: m_mode = HandsetMode::Phone; break;
        case OperatingMode::Ptt: m_mode = HandsetMode::Ptt; break;
        case OperatingMode::Lua: m_mode = HandsetMode::Lua; break;
        }
    }
    m_line = NormalLine();
    m_engines->OnBoot(m_mode == HandsetMode::Dfu);
    AttachFunctions();
}

LineOwner Handset::NormalLine() const
{
    // echoN takes the line in every mode, Dfu included.
    if (m_state.echoN)
        return LineOwner::EchoN;
    switch (m_mode) {
    case HandsetMode::Phone:
    case HandsetMode::Ptt:
    case HandsetMode::Lua:
        return LineOwner::At;
    case HandsetMode::TrxUpgrade:
        return m_state.trxUpgradeAnswersAt ? LineOwner::At : LineOwner::TrxBootLoader;
    default:
        return LineOwner::None;
    }
}

void Handset::AttachFunctions()
{
    if (m_mode == HandsetMode::Off || m_mode == HandsetMode::Restarting)
        return;
    if (m_mode == HandsetMode::Dfu) {
        m_usb.Attach(UsbFunction{DfuInstanceId(), "USB", "", DfuName(), kVendorId, kDfuProductId});
    } else {
        m_usb.Attach(UsbFunction{SerialInstanceId(), "Ports", "COM" + std::to_string(m_state.com), "", kVendorId,
                                 m_state.serialPid});
    }
}

void Handset::LeaveBus()
{
    // The generation bump cancels pending Later work, such as a scheduled Boot or a transceiver
    // wake-up, for the handset that is leaving.
    ++m_generation;
    m_serial.reset();
    m_engines->OnLeave();
    m_usb.Detach(SerialInstanceId());
    m_usb.Detach(DfuInstanceId());
}

void Handset::Restart(bool intoDfu)
{
    // Only one restart can be pending: a second +REBOOT or +DFU within the leave delay is ignored,
    // along with its DFU choice.
    if (m_mode == HandsetMode::Restarting || m_mode == HandsetMode::Off || m_restartPending)
        return;
    m_restartPending = true;
    m_dfuRequested = intoDfu;
    // Let the last answer leave the line, then drop off the bus.
    Later(kLeaveDelayMs, [this] {
        m_restartPending = false;
        LeaveBus();
        m_mode = HandsetMode::Restarting;
        m_line = LineOwner::None;
        // Boot follows the departure by restartMs plus any restart-extra; 2000 and 500 give 2500.
        std::uint64_t ms = m_state.restartMs;
        if (const std::int64_t extra = m_faults.Value("restart-extra", 0); extra > 0) {
            ms += static_cast<std::uint64_t>(extra);
            m_faults.CountStruck("restart-extra");
        }
        if (m_state.renumberOnRestart) {
            // The next COM number that no other serial function holds.
            int com = m_state.com;
            // Candidates wrap from 32 to 1, starting after the current number: from COM5 with COM6
            // taken, the result is COM7. After 32 taken candidates the number comes back to the
            // original.
            for (int i = 0; i < 32; ++i) {
                com = com % 32 + 1;
                bool taken = false;
                // This handset has already left the bus, so its own old port does not count as
                // taken.
                for (const auto& f : m_usb.Visible("Ports"))
                    taken = taken || f.portName == "COM" + std::to_string(com);
                if (!taken)
                    break;
            }
            m_state.com = com;
        }
        // Scheduled through Later after LeaveBus raised the generation, so an Unplug before it
        // fires cancels this Boot.
        Later(ms, [this] { Boot(); });
    });
}

void Handset::Unplug()
{
    m_plugged = false;
    // Clearing the flag lets a later Restart proceed; the pending leave callback is voided by
    // LeaveBus's generation bump.
    m_restartPending = false;
    LeaveBus();
    m_mode = HandsetMode::Off;
    m_line = LineOwner::None;
}

void Handset::Plug()
{
    // A second Plug does nothing, so it cannot force a reboot.
    if (m_plugged)
        return;
    m_plugged = true;
    Boot();
}

void Handset::OnPresence(const UsbFunction& function, bool /*arrived*/)
{
    // Presence changes come from control requests and from this handset's own timers,
    // never from inside one of its socket servers, so the servers can change right here.
    if (function.instanceId == SerialInstanceId() || function.instanceId == DfuInstanceId())
        UpdateServers();
}

void Handset::UpdateServers()
{
    const bool serialVisible = m_usb.IsVisible(SerialInstanceId());
    // Servers are created or destroyed only when visibility changes, never on every callback.
    if (serialVisible && !m_serial) {
        // The socket path follows the COM number, so renumbering on restart moves the socket.
        m_serial = std::make_unique<SerialPortServer>(m_loop, m_settings.dir + "/" + simwire::SerialSocketName(m_state.com),
                                                      *this, m_faults, m_settings.wireTime);
    } else if (!serialVisible && m_serial) {
        m_serial.reset();
        // A disabled port loses whatever session it had.
        if (m_line == LineOwner::Relay)
            m_line = NormalLine();
    }
    m_engines->UpdateDfuServer(m_usb.IsVisible(DfuInstanceId()));
}

// ---------------------------------------------------------------------------------------
// Serial line
// ---------------------------------------------------------------------------------------

void Handset::SendToHost(const std::vector<std::uint8_t>& bytes)
{
    if (m_serial && !bytes.empty())
        m_serial->Send(bytes.data(), bytes.size());
}

void Handset::SendToHost(const std::string& text)
{
    if (m_serial && !text.empty())
        m_serial->Send(text);
}

void Handset::OnHostDisconnected()
{
    m_engines->OnHostDisconnected();
    if (m_line == LineOwner::Relay)
        m_line = NormalLine();
}

// These lines are asserted whatever the mode or line owner.
std::uint8_t Handset::DeviceLines() const
{
    // A USB serial function that is up asserts DSR and CTS.
    return simwire::kLineDsr | simwire::kLineCts;
}

void Handset::OnHostBytes(const std::uint8_t* data, std::size_t len)
{
    // -1 means disarmed. With 3 bytes left and 5 arriving, only 3 are delivered, the fault is
    // cleared and an unplug is scheduled; with 5 left and 3 arriving, 2 are stored.
    if (const std::int64_t left = m_faults.Value("vanish-after", -1); left >= 0) {
        if (static_cast<std::int64_t>(len) >= left) {
            len = static_cast<std::size_t>(left);
            m_faults.Clear("vanish-after");
            m_faults.CountStruck("vanish-after");
            // The unplug is deferred so the serial server that delivered these bytes is not torn
            // down inside its own callback.
            Later(0, [this] { Unplug(); });
        } else {
            m_faults.SetValue("vanish-after", left - static_cast<std::int64_t>(len));
        }
        if (len == 0)
            return;
    }
    // The engines see the bytes first; true means they consumed them and the line owner gets
    // nothing.
    if (m_engines->OnHostBytes(data, len, m_line))
        return;
    switch (m_line) {
    case LineOwner::At:
        if (m_faults.Switch("at-silent")) {
            // Each swallowed byte counts as one strike.
            m_faults.CountStruck("at-silent", len);
            return;
        }
        SendToHost(m_at.Feed(data, len));
        break;
    case LineOwner::EchoN:
        // Each incoming byte is answered with one 'N'.
        SendToHost(std::string(len, 'N'));
        break;
    case LineOwner::Relay:
    case LineOwner::TrxBootLoader:
    case LineOwner::None:
        break;
    }
}

void Handset::OnHostLines(std::uint8_t lines) { m_engines->OnHostLines(lines); }

// ---------------------------------------------------------------------------------------
// AT commands
// ---------------------------------------------------------------------------------------

std::string Handset::VersionText(int which) const
{
    switch (which) {
    case 1: return m_app.version;
    case 2: return m_atmega.version;
    case 3: return m_trx.version;
    // Field 4 is the first value stored by +PSKVER.
    case 4: return m_state.versionKeys.empty() ? std::string() : m_state.versionKeys[0];
    default: return {};
    }
}

AtAnswer Handset::AtCommand(const std::string& command)
{
    const AtAnswer ok{AtResult::Ok, {}};
    const AtAnswer error{AtResult::Error, {}};
    // In TrxUpgrade the commands that need the transceiver answer ERROR.
    const bool partial = m_mode == HandsetMode::TrxUpgrade; // the transceiver is not running

    if (command == "**") {
        // Transceiver wake-up: the line is handed to the transceiver's boot loader.
        Later(1, [this] {
            m_line = LineOwner::TrxBootLoader;
            m_engines->OnTrxWakeUp();
        });
        return ok;
    }
    if (command == "I3" || command == "I")
        return {AtResult::Ok, {m_state.manufacturer + " " + m_state.model + " " + m_app.version}};
    if (command == "+CGMI") {
        if (m_mode == HandsetMode::Lua)
            return ok; // LUA firmware leaves the manufacturer empty
        return {AtResult::Ok, {m_state.manufacturer}};
    }
    if (command == "+CGMM")
        return partial ? error : AtAnswer{AtResult::Ok, {m_state.model}};
    // rfind with position 0 tests for a prefix. "+FWVER=2" gives the ATmega version; "+FWVER=5",
    // "+FWVER=" and an empty version all give ERROR.
    if (command.rfind("+FWVER=", 0) == 0) {
        const std::string arg = command.substr(7);
        if (partial || arg.size() != 1 || arg[0] < '1' || arg[0] > '4')
            return error;
        const std::string version = VersionText(arg[0] - '0');
        if (version.empty())
            return error;
        return {AtResult::Ok, {version}};
    }
    if (command == "+LFWVER")
        return m_loader.version.empty() ? error : AtAnswer{AtResult::Ok, {m_loader.version}};
    if (command == "+HWVER=1")
        return {AtResult::Ok, {m_state.appHwVersion}};
    if (command == "+HWVER=3")
        return partial ? error : AtAnswer{AtResult::Ok, {m_state.trxHwVersion}};
    if (command == "+CBC")
        return {AtResult::Ok,
                {"+CBC: " + std::to_string(m_state.cbcStatus) + "," + std::to_string(m_state.bars) + "," +
                 std::to_string(m_state.chargeCode)}};
    if (command == "+MODE?") {
        // Ptt reports 2, Lua 3, and every other mode 1.
        const int mode = m_mode == HandsetMode::Ptt ? 2 : m_mode == HandsetMode::Lua ? 3 : 1;
        return {AtResult::Ok, {"+MODE: " + std::to_string(mode)}};
    }
    if (command == "+DFU" || command.rfind("+DFU=", 0) == 0) {
        // "+DFU" gives an empty option and "+DFU=ABC" gives "ABC". An option longer than 11
        // characters is still stored, but the command answers ERROR and no restart happens.
        m_lastDfuOption = command.size() > 5 ? command.substr(5) : std::string();
        if (m_lastDfuOption.size() > 11)
            return error;
        // OK is returned at once; the handset leaves the bus only after kLeaveDelayMs.
        Restart(true);
        return ok;
    }
    if (command.rfind("+PSKVER=", 0) == 0) {
        // Exactly six fields of 1 to 31 characters each; the second and sixth must be all digits,
        // and the sixth at most 65535. So "+PSKVER=a,1,b,c,d,70000" gives ERROR.
        const auto values = SplitCommas(command.substr(8));
        if (values.size() != 6)
            return error;
        for (const auto& v : values)
            if (v.empty() || v.size() > 31)
                return error;
        if (!AllDigits(values[1]) || !AllDigits(values[5]) || std::strtoul(values[5].c_str(), nullptr, 10) > 65535)
            return error;
        m_state.versionKeys = values;
        return ok;
    }
    if (command == "+REBOOT") {
        Restart(false);
        return ok;
    }
    if (command == "+ULFW") {
        // The application confirms the loader that came by DFU; it refuses when the
        // loader it finds is not whole.
        m_loader = LoaderStatus();
        // The loader status is re-read from the DFU engine, so a loader written since boot is
        // reflected here and in +LFWVER.
        return m_loader.valid ? ok : error;
    }
    return error;
}

} // namespace sim
