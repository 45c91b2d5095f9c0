// A handset simulator for one run of the program (--simulate): the tessary-sim program
// serving a private directory, which this process then uses through TESSARY_SIM. Stopped,
// and its directory removed, when the object goes away.
#pragma once

#include <string>
#include <sys/types.h>
#include <thread>

class CPrivateSimulator {
public:
    CPrivateSimulator() = default;
    ~CPrivateSimulator();
    CPrivateSimulator(const CPrivateSimulator&) = delete;
    CPrivateSimulator& operator=(const CPrivateSimulator&) = delete;

    // Starts `program` (see FindSimulatorProgram) with --dir and, when not empty, --scenario,
    // waits until it is ready (its first output line, or its control socket) and sets
    // TESSARY_SIM. False, with `error` filled, when it cannot be started or ends first.
    bool Start(const std::string& program, const std::string& scenario, std::string& error);
    void Stop();

    const std::string& Directory() const { return m_strDir; }
    bool Running() const { return m_Pid > 0; }

private:
    pid_t m_Pid = -1;
    std::string m_strDir;
    int m_nOutput = -1;   // read end of the simulator's stdout
    std::thread m_Drain;  // keeps reading it after the ready line, so it never blocks
};

// tessary-sim next to this program's build tree: <exe dir>/../sim/tessary-sim, then
// <exe dir>/tessary-sim, then $PATH. "" when none is found.
std::string FindSimulatorProgram();
