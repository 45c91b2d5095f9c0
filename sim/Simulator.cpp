/*
 * Runs the whole simulation on one event-loop thread. Start checks the directory, builds the named
 * scenario, may swap in saved handsets, and applies option overrides and faults. It then attaches
 * the PC's other devices, powers on the handsets, and opens the control socket last before
 * starting the thread. Impl owns everything the loop serves: Test answers the control socket's
 * test requests, and Ready builds the readiness line. After the thread starts, ReadyLine and
 * Control reach Impl through OnLoop, which runs the work on the loop thread and waits. Stop stops
 * and joins the thread before destroying the servers.
 */
#include "sim/Simulator.h"

#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <sstream>
#include <sys/stat.h>

#include "sim/ControlServer.h"
#include "sim/DfuDevice.h"
#include "sim/DfuPortServer.h"
#include "sim/EventLoop.h"
#include "sim/Faults.h"
#include "sim/Handset.h"
#include "sim/HandsetEngines.h"
#include "sim/HandsetStore.h"
#include "sim/UsbPresence.h"
#include "sim/protocol/ImageFormat.h"

namespace sim {

namespace {

// Splits on any whitespace; a blank request gives an empty list, which Test reports as a missing
// request.
std::vector<std::string> Words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    std::string w;
    while (in >> w)
        out.push_back(w);
    return out;
}

// Only the low byte is printed, so 0x1AB gives "AB".
std::string Hex2(unsigned v)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", v & 0xFF);
    return buf;
}

} // namespace

struct Simulator::Impl {
    SimulatorOptions options;
    EventLoop loop;
    UsbPresence usb;
    Faults faults;
    std::unique_ptr<ControlServer> control;
    std::vector<std::unique_ptr<Handset>> handsets;
    std::unique_ptr<CDfuDevice> foreignDfu;
    std::unique_ptr<DfuPortServer> foreignDfuServer;
    std::thread thread;
    std::atomic<bool> stop{false};
    bool started = false;

    explicit Impl(SimulatorOptions o) : options(std::move(o)) {}

    SimSettings Settings() const { return SimSettings{options.dir, options.wireTime}; }

    // Adds devices that are not handsets, so the host also sees unrelated entries. The foreign DFU
    // device gets its own socket, named after its vendor and product ids, and an empty callback.
    void AddPcDevices(const Scenario& sc)
    {
        if (sc.onboardSerialPort)
            usb.Attach(UsbFunction{"ACPI\\PNP0501\\1", "Ports", "COM1", "", "", ""});
        if (sc.otherUsbDevices) {
            usb.Attach(UsbFunction{"USB\\ROOT_HUB30\\4&1C2A3B4D&0&0", "USB", "", "", "", ""});
            usb.Attach(UsbFunction{"USB\\VID_046D&PID_C077\\5&2F1E3D4C&0&2", "USB", "", "", "046D", "C077"});
        }
        if (sc.foreignDfuDevice) {
            // Another vendor's device in DFU mode: it answers DFU requests like any other.
            CDfuDevice::Config config;
            config.vendorId = 0x0A12;
            config.productId = 0xFFFF;
            foreignDfu = std::make_unique<CDfuDevice>(config);
            foreignDfuServer = std::make_unique<DfuPortServer>(loop, options.dir + "/DFU-0A12-FFFF.sock", *foreignDfu,
                                                               std::function<void()>());
            usb.Attach(UsbFunction{"USB\\VID_0A12&PID_FFFF\\6&11AA22BB&0&3", "USB", "", "DFU-0A12-FFFF", "0A12", "FFFF"});
        }
        usb.SetChangeNeedsRestart(sc.changeNeedsRestart);
    }

    // Replaces any current handsets. Indexes follow the order of the states given, which is the
    // index Pick uses. Every handset is built before any is powered on.
    void MakeHandsets(std::vector<HandsetState> states)
    {
        handsets.clear();
        int index = 0;
        for (auto& s : states)
            handsets.push_back(std::make_unique<Handset>(loop, usb, faults, Settings(), std::move(s), index++));
        for (auto& h : handsets)
            h->PowerOn();
    }

    // With no index word, handset 0 is meant. A word that stoul rejects, or an index past the end,
    // gives nullptr. For example, "STATE" picks handset 0, and "STATE 2" with two handsets fails.
    // "-1" wraps to a huge value and also fails.
    Handset* Pick(const std::vector<std::string>& w, std::size_t at)
    {
        std::size_t index = 0;
        if (w.size() > at) {
            try {
                index = std::stoul(w[at]);
            } catch (...) {
                return nullptr;
            }
        }
        return index < handsets.size() ? handsets[index].get() : nullptr;
    }

    std::string State(Handset& h)
    {
        std::ostringstream out;
        const auto& s = h.State();
        // A valid image prints 1 and its version; an invalid one prints 0 and the reason it was
        // rejected.
        auto status = [&](const char* name, const imageformat::ImageStatus& st) {
            out << name << " " << (st.valid ? 1 : 0) << " " << (st.valid ? st.version : st.reason) << "\n";
        };
        out << "mode " << ModeName(h.Mode()) << "\n";
        out << "line " << LineOwnerName(h.Line()) << "\n";
        out << "com " << s.com << "\n";
        out << "instance-id " << h.SerialInstanceId() << "\n";
        out << "restarts " << h.Restarts() << "\n";
        status("app", h.AppStatus());
        status("loader", h.LoaderStatus());
        status("trx", h.TrxStatus());
        status("atmega", h.AtmegaStatus());
        out << "keys";
        for (const auto& k : s.versionKeys)
            out << " " << k;
        out << "\n";
        out << "bars " << s.bars << "\ncharge " << s.chargeCode << "\n";
        out << "dfu-option " << h.LastDfuOption() << "\n";
        out << h.Engines().Counters();
        return out.str();
    }

    std::string Test(const std::string& request)
    {
        const auto w = Words(request);
        if (w.empty())
            return "ERR missing request\n";
        const std::string& verb = w[0];
        if (verb == "MODE") {
            Handset* h = Pick(w, 1);
            if (h == nullptr)
                return "ERR no such handset\n";
            return std::string("mode ") + ModeName(h->Mode()) + "\nline " + LineOwnerName(h->Line()) + "\ncom " +
                   std::to_string(h->Com()) + "\nrestarts " + std::to_string(h->Restarts()) + "\nOK\n";
        }
        if (verb == "STATE" || verb == "HISTORY" || verb == "CLEAR-HISTORY" || verb == "FUSES" || verb == "RESTART" ||
            verb == "UNPLUG" || verb == "PLUG") {
            Handset* h = Pick(w, 1);
            if (h == nullptr)
                return "ERR no such handset\n";
            if (verb == "STATE")
                return State(*h) + "OK\n";
            if (verb == "HISTORY") {
                std::string out;
                for (const auto& e : h->History())
                    out += "SENT " + e + "\n";
                return out + "OK\n";
            }
            if (verb == "CLEAR-HISTORY") {
                h->ClearHistory();
                return "OK\n";
            }
            if (verb == "FUSES") {
                const auto f = h->Snapshot().atmegaFuses;
                return "FUSES " + Hex2(f[0]) + " " + Hex2(f[1]) + " " + Hex2(f[2]) + " " + Hex2(f[3]) + "\nOK\n";
            }
            if (verb == "RESTART")
                h->Restart(false);
            else if (verb == "UNPLUG")
                h->Unplug();
            else
                h->Plug();
            return "OK\n";
        }
        if (verb == "CHECKSUM") {
            Handset* h = Pick(w, 1);
            if (h == nullptr || w.size() < 3)
                return "ERR no such handset\n";
            const std::vector<std::uint8_t>* mem = h->Memory(w[2]);
            if (mem == nullptr)
                return "ERR unknown memory\n";
            std::size_t addr = 0, len = mem->size();
            if (w.size() >= 5) {
                try {
                    // Base 0 accepts decimal, 0x hex and leading-zero octal. Without both words,
                    // the whole memory is summed.
                    addr = std::stoul(w[3], nullptr, 0);
                    len = std::stoul(w[4], nullptr, 0);
                } catch (...) {
                    return "ERR bad range\n";
                }
                // Written so that it cannot overflow. With a memory of 0x1000 bytes, addr 0xF00
                // and len 0x200 fail because 0x200 > 0x100.
                if (addr > mem->size() || len > mem->size() - addr)
                    return "ERR range outside memory\n";
            }
            char buf[32];
            std::snprintf(buf, sizeof buf, "CRC32 %08X\n", imageformat::Crc32(mem->data() + addr, len));
            return std::string(buf) + "OK\n";
        }
        if (verb == "FAULT") {
            if (w.size() != 3 || !faults.Set(w[1], w[2]))
                return "ERR unknown fault or value\n";
            return "OK\n";
        }
        if (verb == "FAULTS") {
            std::string out;
            std::istringstream armed(faults.Describe());
            std::string line;
            while (std::getline(armed, line))
                out += "ARMED " + line + "\n";
            // Armed faults come first, one per line of Describe, then each fault that has struck
            // with its count.
            for (const auto& [name, count] : faults.AllStruck())
                out += "STRUCK " + name + " " + std::to_string(count) + "\n";
            return out + "OK\n";
        }
        if (verb == "SET") {
            Handset* h = Pick(w, 1);
            if (h == nullptr || w.size() != 4)
                return "ERR usage: SET H KEY VALUE\n";
            const std::string& key = w[2];
            // This is a PC-wide setting, applied directly, though H must still name an existing
            // handset.
            if (key == "change-needs-restart") {
                usb.SetChangeNeedsRestart(w[3] != "0");
                return "OK\n";
            }
            if (key != "bars" && key != "charge" && key != "model" && key != "renumber" && key != "restart-ms" &&
                key != "mode")
                return "ERR not changeable at run time\n";
            if (key == "mode" && w[3] != "phone" && w[3] != "ptt" && w[3] != "lua")
                return "ERR only phone, ptt or lua at run time\n";
            // Runs the option through ApplyScenarioOption on a one-handset copy. Parsing therefore
            // matches the command line, and the live state changes only if the option is accepted.
            Scenario one;
            one.handsets.push_back(h->State());
            const std::string err = ApplyScenarioOption(one, key, w[3]);
            if (!err.empty())
                return "ERR " + err + "\n";
            h->State() = std::move(one.handsets[0]);
            return "OK\n";
        }
        if (verb == "SAVE" || verb == "LOAD") {
            if (w.size() != 2)
                return "ERR missing file\n";
            std::string err;
            if (verb == "SAVE") {
                std::vector<HandsetState> states;
                for (auto& h : handsets)
                    states.push_back(h->Snapshot());
                // SAVE writes snapshots of every handset. LOAD rebuilds all handsets from the file
                // and powers them on again.
                return SaveHandsets(w[1], states, &err) ? "OK\n" : "ERR " + err + "\n";
            }
            std::vector<HandsetState> states;
            if (!LoadHandsets(w[1], states, &err))
                return "ERR " + err + "\n";
            MakeHandsets(std::move(states));
            return "OK\n";
        }
        return "ERR unknown test request\n";
    }

    std::string Ready()
    {
        std::string coms;
        bool dfu = false;
        // Handsets that are off, restarting or in DFU mode have no COM port to list. For example,
        // one phone on COM3 and one handset in DFU mode give ": COM3". "DFU" appears only when no
        // port is listed.
        for (auto& h : handsets) {
            if (h->Mode() == HandsetMode::Dfu)
                dfu = true;
            else if (h->Mode() != HandsetMode::Off && h->Mode() != HandsetMode::Restarting)
                coms += " COM" + std::to_string(h->Com());
        }
        if (!coms.empty())
            return "tessary-sim ready:" + coms;
        return dfu ? "tessary-sim ready: DFU" : "tessary-sim ready: none";
    }

    void Run()
    {
        // The 200 ms limit means the stop flag is checked at least that often, even if Wake is not
        // seen.
        while (!stop.load())
            loop.RunOnce(200);
    }

    // Runs `fn` on the loop thread and waits for it (or runs it here before the start).
    template <typename Fn>
    auto OnLoop(Fn fn) -> decltype(fn())
    {
        // Before the thread starts, or after Stop has joined it, the caller's thread is the only
        // one, so fn runs directly.
        if (!thread.joinable())
            return fn();
        // The task lives on this stack and is captured by reference. This holds because
        // result.get() blocks until the loop has run it.
        std::packaged_task<decltype(fn())()> task(std::move(fn));
        auto result = task.get_future();
        loop.Post([&task] { task(); });
        return result.get();
    }
};

Simulator::Simulator(SimulatorOptions options) : m_impl(std::make_unique<Impl>(std::move(options))) {}

Simulator::~Simulator() { Stop(); }

bool Simulator::Start(std::string* error)
{
    Impl& d = *m_impl;
    // A second Start does nothing and reports success.
    if (d.started)
        return true;
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    struct stat st{};
    if (d.options.dir.empty() || ::stat(d.options.dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail("no such directory: '" + d.options.dir + "'");
    auto scenario = BuildScenario(d.options.scenario);
    if (!scenario)
        return fail("unknown scenario '" + d.options.scenario + "' (see --list-scenarios)");
    // A saved state replaces the scenario's handsets; options then change single
    // properties of whichever handsets there are.
    if (!d.options.stateFile.empty()) {
        std::string err;
        if (!LoadHandsets(d.options.stateFile, scenario->handsets, &err))
            return fail(err);
    }
    for (const auto& [key, value] : d.options.settings) {
        const std::string err = ApplyScenarioOption(*scenario, key, value);
        if (!err.empty())
            return fail(err);
    }
    for (const auto& [name, value] : d.options.faults)
        if (!d.faults.Set(name, value))
            return fail("unknown fault or value: " + name + "=" + value);

    // The control socket comes last: once it exists, everything it lists is in place.
    d.AddPcDevices(*scenario);
    d.MakeHandsets(std::move(scenario->handsets));
    // Test runs on the loop thread because ControlServer is served by this loop.
    d.control = std::make_unique<ControlServer>(d.loop, d.usb, d.options.dir + "/" + simwire::kControlSocket,
                                                [&d](const std::string& request) { return d.Test(request); });
    // On failure the handsets and the foreign DFU server are torn down, and started stays false.
    if (!d.control->Listening()) {
        d.handsets.clear();
        d.foreignDfuServer.reset();
        return fail("cannot listen on " + d.options.dir + "/" + simwire::kControlSocket);
    }
    d.started = true;
    // Everything is built before the thread starts; from here on only the loop thread touches
    // Impl's state.
    d.thread = std::thread([&d] { d.Run(); });
    return true;
}

void Simulator::Stop()
{
    Impl& d = *m_impl;
    if (!d.started)
        return;
    // Wake makes RunOnce return at once. The join happens before any server is destroyed, so no
    // callback runs during teardown. The foreign DFU server goes before the device it refers to.
    d.stop.store(true);
    d.loop.Wake();
    if (d.thread.joinable())
        d.thread.join();
    d.handsets.clear();
    d.foreignDfuServer.reset();
    d.foreignDfu.reset();
    d.control.reset();
    d.started = false;
}

std::string Simulator::ReadyLine()
{
    // Runs on the loop thread because handset modes change there.
    return m_impl->OnLoop([this] { return m_impl->Ready(); });
}

std::string Simulator::Control(const std::string& line)
{
    if (!m_impl->started)
        return "ERR not started\n";
    // The line is copied into the lambda. WATCH needs a live socket connection to stream to, so
    // only one-shot requests are answered here, exactly as the control socket would answer them.
    return m_impl->OnLoop([this, line] {
        if (line == "WATCH")
            return std::string("ERR WATCH needs the control socket\n");
        return m_impl->control->Answer(line);
    });
}

} // namespace sim
