// tessary-sim: serves one simulated PC with its handsets from a directory.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

#include "sim/Simulator.h"

namespace {

// Printed to stdout for --help and to stderr after the reason of every usage error.
constexpr const char kHelp[] =
    "Usage: tessary-sim --dir DIR [--scenario NAME] [options]\n"
    "       tessary-sim --list-scenarios\n"
    "\n"
    "Serves simulated Tessary handsets through sockets in DIR (point the tool at it with\n"
    "TESSARY_SIM=DIR). Prints one line when ready, naming the handset's COM port(s), and\n"
    "serves until SIGINT or SIGTERM.\n"
    "\n"
    "  --dir DIR                 directory for the socket files (must exist)\n"
    "  --scenario NAME           preset (default phone-outdated; see --list-scenarios)\n"
    "  --com N                   the handset's serial function on COM N (1..32)\n"
    "  --renumber                every restart moves the handset to the next COM number\n"
    "  --mode M                  phone, ptt, lua, dfu, trx-upgrade or atmega-upgrade\n"
    "  --app-version V           BlueCore application firmware held\n"
    "  --loader-version V        BlueCore loader firmware held\n"
    "  --atmega-version V        ATmega firmware held\n"
    "  --trx-version V           transceiver firmware held\n"
    "  --combined-key V          combined version key held\n"
    "  --hw-id N                 transceiver hardware id reported by its boot loader\n"
    "  --model TEXT              reply to AT+CGMM\n"
    "  --bars N                  battery bars (+CBC)\n"
    "  --charge N                third +CBC number: 1 charging, 2 charged, 3 on battery\n"
    "  --restart-ms MS           time a restart keeps the handset off the bus (default 3000)\n"
    "  --change-needs-restart    disable/enable of a device reports that it needs a restart\n"
    "  --wire-time               serial bytes take the time of the host's baud rate\n"
    "  --fault NAME=VALUE        arm a fault at start (repeatable; names: see the TEST FAULT list)\n"
    "  --state FILE              load handset states from FILE instead of the scenario's\n"
    "  --save FILE               save handset states to FILE when stopping\n"
    "  --parent-pid PID          stop when process PID ends\n"
    "  --list-scenarios          print the presets, one a line, and exit\n"
    "  --help                    this text\n"
    "\n"
    "TESSARY_TIME_WARP speeds up every wait as it does in the tool.\n";

// Maps a command-line flag that takes one value to the key under which that value is stored in
// options.settings.
struct ValueOption {
    const char* flag;
    const char* key;
};
// The flags in this table are parsed alike: the next argument is stored under the key as given, in
// command-line order, so a repeated flag adds a second entry.
constexpr ValueOption kValueOptions[] = {
    {"--com", "com"},
    {"--mode", "mode"},
    {"--app-version", "app-version"},
    {"--loader-version", "loader-version"},
    {"--atmega-version", "atmega-version"},
    {"--trx-version", "trx-version"},
    {"--combined-key", "combined-key"},
    {"--hw-id", "hw-id"},
    {"--model", "model"},
    {"--bars", "bars"},
    {"--charge", "charge"},
    {"--restart-ms", "restart-ms"},
};

// Exit status 2 marks a command-line error, apart from 1 for a failed start and 0 for a normal
// stop.
int Usage(const std::string& why)
{
    std::fprintf(stderr, "tessary-sim: %s\n\n%s", why.c_str(), kHelp);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    sim::SimulatorOptions options;
    std::string saveFile;
    long parentPid = 0;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the following argument as this flag's value and moves i past it; false when the
        // flag is the last argument.
        auto next = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string value;
        // Help ends parsing at once, so arguments after it are never checked.
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (arg == "--list-scenarios") {
            for (const auto& info : sim::ScenarioList())
                std::printf("%-16s %s\n", info.name, info.description);
            return 0;
        }
        if (arg == "--dir") {
            if (!next(options.dir))
                return Usage("--dir needs a directory");
        } else if (arg == "--scenario") {
            if (!next(options.scenario))
                return Usage("--scenario needs a name");
        } else if (arg == "--renumber") {
            // Flags without a value are passed as the setting "1".
            options.settings.emplace_back("renumber", "1");
        } else if (arg == "--change-needs-restart") {
            options.settings.emplace_back("change-needs-restart", "1");
        } else if (arg == "--wire-time") {
            options.wireTime = true;
        } else if (arg == "--fault") {
            // Splits at the first '=', so "name=a=b" arms fault "name" with value "a=b"; an empty
            // name or value is let through.
            if (!next(value) || value.find('=') == std::string::npos)
                return Usage("--fault needs NAME=VALUE");
            options.faults.emplace_back(value.substr(0, value.find('=')), value.substr(value.find('=') + 1));
        } else if (arg == "--state") {
            if (!next(options.stateFile))
                return Usage("--state needs a file");
        } else if (arg == "--save") {
            if (!next(saveFile))
                return Usage("--save needs a file");
        } else if (arg == "--parent-pid") {
            if (!next(value))
                return Usage("--parent-pid needs a process id");
            // No error check: text that is not a number gives 0, which falls back to the
            // parent-death signal below.
            parentPid = std::strtol(value.c_str(), nullptr, 10);
        } else {
            bool known = false;
            for (const auto& opt : kValueOptions) {
                if (arg == opt.flag) {
                    if (!next(value))
                        return Usage(std::string(opt.flag) + " needs a value");
                    options.settings.emplace_back(opt.key, value);
                    known = true;
                    break;
                }
            }
            // Reached only when the flag matches neither the branches above nor any table row.
            if (!known)
                return Usage("unknown option '" + arg + "'");
        }
    }
    // Checked after the loop, so --dir may appear anywhere among the arguments.
    if (options.dir.empty())
        return Usage("--dir is required");

    // Signals are taken synchronously below; every thread inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    // Blocked before the simulator is built so that every thread it starts inherits the mask and
    // the signals wait for sigtimedwait below; SIGHUP stops the simulator like the other two.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A write to a socket whose peer has gone then fails with an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    // Whoever started us takes us down with it: the named process when there is one (its
    // end is noticed below), else the parent (the kernel tells us when it goes).
    if (parentPid > 0) {
        // Signal 0 only tests that the process exists; if it has already ended, the simulator
        // exits 0 without starting.
        if (::kill(static_cast<pid_t>(parentPid), 0) != 0)
            return 0;
    } else {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    }

    sim::Simulator simulator(options);
    std::string error;
    if (!simulator.Start(&error)) {
        std::fprintf(stderr, "tessary-sim: %s\n", error.c_str());
        return 1;
    }
    // The ready line goes out only after Start succeeded, and is flushed at once because stdout
    // may be a pipe whose reader waits for it.
    std::printf("%s\n", simulator.ReadyLine().c_str());
    std::fflush(stdout);

    for (;;) {
        // A 250 ms wait bounds how late the end of the named process is noticed.
        timespec wait{0, 250 * 1000 * 1000};
        const int sig = sigtimedwait(&signals, nullptr, &wait);
        // sigtimedwait returns the signal number, or -1 on timeout or interruption, which just
        // loops.
        if (sig > 0)
            break;
        if (parentPid > 0 && ::kill(static_cast<pid_t>(parentPid), 0) != 0)
            break;
    }
    if (!saveFile.empty()) {
        // States are saved through the control command that tests use, before Stop, while the
        // handsets still exist.
        const std::string answer = simulator.Control("TEST SAVE " + saveFile);
        if (answer.rfind("OK", 0) != 0)
            std::fprintf(stderr, "tessary-sim: %s", answer.c_str());
    }
    simulator.Stop();
    // The exit status stays 0 even when saving failed.
    return 0;
}
