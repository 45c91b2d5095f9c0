// The simulated PC with its handsets, served from one directory (TESSARY_SIM=DIR): the
// control socket, the handsets' serial sockets and DFU sockets. Construct, Start(), and
// the simulator serves on a thread of its own until Stop() or destruction.
//
// The ready line (printed by tessary-sim, also ReadyLine()) is
//   "tessary-sim ready: COM<n>[ COM<m>...]"  when handsets have serial functions on the bus,
//   "tessary-sim ready: DFU"                 when the only handset is in DFU mode,
//   "tessary-sim ready: none"                when there is no handset on the bus.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sim/Scenarios.h"

namespace sim {

struct SimulatorOptions {
    std::string dir;
    std::string scenario = "phone-outdated";
    std::vector<std::pair<std::string, std::string>> settings; // ApplyScenarioOption key/value pairs
    std::vector<std::pair<std::string, std::string>> faults;   // armed at start
    std::string stateFile;  // load handset states from here instead of the scenario's
    bool wireTime = false;  // serial bytes take the time of the host's baud rate
};

class Simulator {
public:
    explicit Simulator(SimulatorOptions options);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Builds the scenario, opens the sockets and starts serving. False with a reason when
    // the scenario, an option or the directory is unusable.
    bool Start(std::string* error);
    void Stop();

    std::string ReadyLine();

    // Answers one control request as the control socket would (thread-safe).
    std::string Control(const std::string& line);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace sim
