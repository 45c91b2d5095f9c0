// One simulated handset: what it holds (HandsetState), which mode its firmware lets it
// run in, which functions it puts on USB, and how it answers on its serial line.
//
// Everything runs on the simulator's loop thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/AtInterpreter.h"
#include "sim/EventLoop.h"
#include "sim/Faults.h"
#include "sim/HandsetState.h"
#include "sim/SerialPortServer.h"
#include "sim/UsbPresence.h"
#include "sim/protocol/ImageFormat.h"

namespace sim {

class HandsetEngines;

// Modes as the handset runs them (the tool's classification follows from its answers).
enum class HandsetMode { Off, Restarting, Phone, Ptt, Lua, Dfu, TrxUpgrade, AtmegaUpgrade };
const char* ModeName(HandsetMode mode);

// Who answers bytes on the serial line right now.
enum class LineOwner { None, At, EchoN, Relay, TrxBootLoader };
const char* LineOwnerName(LineOwner owner);

struct SimSettings {
    std::string dir;        // where the socket files live
    bool wireTime = false;  // serial bytes take the time of the host's baud rate
};

class Handset : public SerialDevice, public AtCommandHandler {
public:
    Handset(EventLoop& loop, UsbPresence& usb, Faults& faults, const SimSettings& settings, HandsetState state, int index);
    ~Handset() override;
    Handset(const Handset&) = delete;
    Handset& operator=(const Handset&) = delete;

    void PowerOn();                         // boots now
    void Restart(bool intoDfu = false);     // leaves the bus, boots again after the restart time
    void Unplug();                          // cable out: off the bus until Plug()
    void Plug();

    HandsetMode Mode() const { return m_mode; }
    LineOwner Line() const { return m_line; }
    int Com() const { return m_state.com; }
    // Settings and keys; the memories live in the engines (see Snapshot()).
    HandsetState& State() { return m_state; }
    const HandsetState& State() const { return m_state; }
    HandsetState Snapshot() const; // the whole state, memories included
    // A memory by name ("trx", "atmega", "app", "loader"); null for another name.
    const std::vector<std::uint8_t>* Memory(const std::string& name) const;
    const HandsetEngines& Engines() const { return *m_engines; }
    std::string SerialInstanceId() const;
    std::string DfuInstanceId() const;
    std::string DfuName() const { return "DFU-" + m_state.serial; }
    std::uint64_t Restarts() const { return m_restarts; } // completed: the handset is back

    // What the firmware in each memory is, as the handset would find it at boot.
    imageformat::ImageStatus AppStatus() const;
    imageformat::ImageStatus LoaderStatus() const;
    imageformat::ImageStatus TrxStatus() const;
    imageformat::ImageStatus AtmegaStatus() const;

    // Record of what the host sent: one entry per AT command line, relay command, boot
    // loader command or DFU request, oldest first (bounded).
    const std::deque<std::string>& History() const { return m_history; }
    void ClearHistory() { m_history.clear(); }
    void Note(const std::string& entry);
    std::string LastDfuOption() const { return m_lastDfuOption; }

    // Used by the engines' glue.
    void SendToHost(const std::vector<std::uint8_t>& bytes);
    void SendToHost(const std::string& text);
    EventLoop& Loop() { return m_loop; }
    Faults& GetFaults() { return m_faults; }
    const SimSettings& Settings() const { return m_settings; }
    void SetLine(LineOwner owner) { m_line = owner; }
    LineOwner NormalLine() const;

    // SerialDevice
    void OnHostDisconnected() override;
    void OnHostBytes(const std::uint8_t* data, std::size_t len) override;
    void OnHostLines(std::uint8_t lines) override;
    std::uint8_t DeviceLines() const override;

    // AtCommandHandler
    AtAnswer AtCommand(const std::string& command) override;
    void AtLine(const std::string& line) override { Note("LINE " + line); }

private:
    void Boot();
    void LeaveBus();
    void AttachFunctions();
    void OnPresence(const UsbFunction& function, bool arrived);
    void UpdateServers();
    void Later(std::uint64_t ms, std::function<void()> fn);
    std::string VersionText(int which) const;

    EventLoop& m_loop;
    UsbPresence& m_usb;
    Faults& m_faults;
    SimSettings m_settings;
    HandsetState m_state;
    int m_index;
    int m_observer = 0;

    HandsetMode m_mode = HandsetMode::Off;
    LineOwner m_line = LineOwner::None;
    bool m_plugged = true;
    bool m_dfuRequested = false;
    bool m_restartPending = false; // a restart is decided and the handset is about to leave
    std::uint64_t m_restarts = 0;  // restarts completed
    std::uint64_t m_bootTimer = 0;
    std::uint64_t m_generation = 0; // bumps at every boot and leave, to void stale timers

    // What the booted firmware is (computed at boot).
    imageformat::ImageStatus m_app, m_loader, m_trx, m_atmega;

    AtInterpreter m_at{*this};
    std::unique_ptr<SerialPortServer> m_serial;
    std::unique_ptr<HandsetEngines> m_engines;
    std::deque<std::string> m_history;
    std::string m_lastDfuOption;
    std::vector<EventLoop::TimerId> m_timers;
};

} // namespace sim
