// A simulator serving a private directory inside the test process, with TESSARY_SIM pointing
// at it and the tool's device-setup and DFU backends chosen afresh; the process works in
// that directory (Trelink's trace file lands there).
#pragma once

#include "dfuengine/DfuTransport.h"
#include "platform/DeviceSetup.h"
#include "platform/DeviceSetupSimControl.h"
#include "sim/Simulator.h"
#include "trelink/include/trelink.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

class InProcessSim {
public:
    explicit InProcessSim(const std::string& scenario, std::vector<std::pair<std::string, std::string>> settings = {},
                          std::vector<std::pair<std::string, std::string>> faults = {})
    {
        char pattern[] = "/tmp/tessary-discsim-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_dir = pattern;
        m_oldCwd = std::filesystem::current_path();
        std::filesystem::current_path(m_dir);
        sim::SimulatorOptions options;
        options.dir = m_dir;
        options.scenario = scenario;
        options.settings = std::move(settings);
        options.faults = std::move(faults);
        m_sim = std::make_unique<sim::Simulator>(options);
        std::string error;
        if (!m_sim->Start(&error))
            throw std::runtime_error("simulator did not start: " + error);
        ::setenv("TESSARY_SIM", m_dir.c_str(), 1);
        platform::SetDeviceSetupForTesting(nullptr);
        dfu::SetDfuTransportForTesting(nullptr);
    }

    ~InProcessSim()
    {
        for (int port = 1; port <= 64; ++port)
            Com_Close(port);
        platform::SetDeviceSetupForTesting(nullptr);
        dfu::SetDfuTransportForTesting(nullptr);
        m_sim->Stop();
        ::unsetenv("TESSARY_SIM");
        std::error_code ec;
        std::filesystem::current_path(m_oldCwd, ec);
        std::filesystem::remove_all(m_dir, ec);
    }

    InProcessSim(const InProcessSim&) = delete;
    InProcessSim& operator=(const InProcessSim&) = delete;

    const std::string& Dir() const { return m_dir; }

    // One control request; the lines before the final one, then the final line.
    std::vector<std::string> Control(const std::string& request)
    {
        platform::SimControlConnection c(m_dir);
        std::vector<std::string> lines;
        std::string final;
        c.Request(request, lines, final);
        lines.push_back(final);
        return lines;
    }

    // "<key> <value>" of TEST STATE.
    std::string State(const std::string& key, int handset = 0)
    {
        for (const std::string& line : Control("TEST STATE " + std::to_string(handset)))
            if (line.rfind(key + " ", 0) == 0)
                return line.substr(key.size() + 1);
        return {};
    }

private:
    std::string m_dir;
    std::filesystem::path m_oldCwd;
    std::unique_ptr<sim::Simulator> m_sim;
};

} // namespace testing_support
