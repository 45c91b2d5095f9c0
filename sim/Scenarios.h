// Named presets: which handsets (if any) a simulated PC has, in which state, and which other
// devices sit on its bus; plus the options that change single properties of a preset.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/HandsetState.h"

namespace sim {

struct Scenario {
    std::string name;
    std::vector<HandsetState> handsets;
    bool onboardSerialPort = true;   // COM1 of the PC, without the handset's vendor id
    bool otherUsbDevices = true;     // a root hub and a mouse
    bool foreignDfuDevice = false;   // a DFU-capable device of another vendor
    bool changeNeedsRestart = false; // disabling or enabling a device needs a PC restart
};

struct ScenarioInfo {
    const char* name;
    const char* description;
};

// Every preset, in the order --list-scenarios prints them.
const std::vector<ScenarioInfo>& ScenarioList();

std::optional<Scenario> BuildScenario(const std::string& name);

// Options that change one property of every handset of a scenario (or of the scenario):
//   com N, renumber 0|1, mode phone|ptt|lua|dfu|trx-upgrade|atmega-upgrade,
//   app-version V, loader-version V, atmega-version V, trx-version V, combined-key V,
//   hw-id N, model TEXT, bars N, charge N (the third +CBC number: 1 charging, 2 charged,
//   3 on battery, other unknown), restart-ms MS, change-needs-restart 0|1.
// Returns an empty text on success, else why the option was refused.
std::string ApplyScenarioOption(Scenario& scenario, const std::string& key, const std::string& value);

// Memory contents for a handset that holds the given firmware; cached, so cheap to repeat.
void LoadApplication(HandsetState& state, const std::string& version, const std::string& release);
void LoadLoader(HandsetState& state, const std::string& version, const std::string& release);
void LoadTransceiver(HandsetState& state, const std::string& version, const std::string& release);
void LoadAtmega(HandsetState& state, const std::string& version, const std::string& release);

} // namespace sim
