// tessary-sim as a program: its ready line, serving another process, clean exit on
// SIGTERM, exit when its parent goes, and handset state kept in a file.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "SimTestSupport.h"
#include "platform/Clock.h"
#include "sim/Scenarios.h"
#include "trelink.h"

// The process environment, passed to each spawned simulator so that variables set here reach it.
extern char** environ;

namespace {

// Runs the simulator binary with the given arguments and its standard output on a pipe the test
// reads; destruction kills and reaps it if it is still running.
class SimProcess {
public:
    explicit SimProcess(std::vector<std::string> args)
    {
        int fds[2];
        // If the pipe fails, no process is started and both handles stay -1.
        if (::pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child writes its stdout into the pipe and does not keep the read end.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        // argv[0] is the program path; argv points into args, which outlives posix_spawn.
        args.insert(args.begin(), TESSARY_SIM_PATH);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, TESSARY_SIM_PATH, &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        m_out = fds[0];
    }
    ~SimProcess()
    {
        // Wait sets m_pid to -1 after reaping, so a process that has ended is not killed again.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0)
            ::close(m_out);
    }

    // The first line of output, or "" when none came within 20 s.
    std::string FirstLine()
    {
        std::string line;
        // Collects chunks until a newline; bytes after the first line are dropped, and end of file
        // returns what came, even without a newline.
        while (line.find('\n') == std::string::npos) {
            pollfd p{m_out, POLLIN, 0};
            if (::poll(&p, 1, 20000) <= 0)
                return {};
            char buf[256];
            const ssize_t n = ::read(m_out, buf, sizeof buf);
            if (n <= 0)
                break;
            line.append(buf, static_cast<std::size_t>(n));
        }
        return line.substr(0, line.find('\n'));
    }

    // What the program wrote since the last call ("" at the end).
    std::string ReadAll()
    {
        // One read of up to 4096 bytes; callers loop until it gives "" at end of file or after 20
        // s of silence.
        pollfd p{m_out, POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0)
            return {};
        char buf[4096];
        const ssize_t n = ::read(m_out, buf, sizeof buf);
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    }

    // Exit status, or -1 when it did not end within 20 s.
    int Wait()
    {
        // 400 checks 50 ms apart make the 20 s; a death by signal maps to 128 plus the signal, so
        // SIGKILL gives 137.
        for (int i = 0; i < 400; ++i) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            ::usleep(50000);
        }
        return -1;
    }

    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_out = -1;
};

TEST(Program, lists_every_scenario)
{
    SimProcess sim({"--list-scenarios"});
    std::string all;
    // Reads until end of file, so the whole list is in hand before Wait.
    for (std::string part = sim.ReadAll(); !part.empty(); part = sim.ReadAll())
        all += part;
    EXPECT_EQ(0, sim.Wait());
    std::vector<std::string> names;
    std::istringstream lines(all);
    for (std::string line; std::getline(lines, line);)
        names.push_back(line.substr(0, line.find(' ')));
    for (const char* name : {"phone-outdated", "phone-current", "phone-keys", "phone-trx", "on-battery", "low-battery",
                             "charger-unknown", "ptt", "lua", "quill", "unknown-model", "dfu", "trx-upgrade",
                             "trx-upgrade-at", "atmega-upgrade", "echo-n", "two-handsets", "wrong-pid", "foreign-dfu",
                             "none"})
        EXPECT_NE(names.end(), std::find(names.begin(), names.end(), name)) << name;
    // The output has exactly one line per scenario in the library's list, so no names are added or
    // missing.
    EXPECT_EQ(sim::ScenarioList().size(), names.size());
}

TEST(Program, serves_a_second_process_and_ends_cleanly_on_sigterm)
{
    simtest::TempDir dir;
    SimProcess sim({"--dir", dir.Path(), "--scenario", "phone-outdated"});
    // The ready line names the ports served; waiting for it places Com_Open after startup.
    ASSERT_EQ("tessary-sim ready: COM4", sim.FirstLine());
    ::setenv("TESSARY_SIM", dir.Path().c_str(), 1);
    ASSERT_EQ(1, Com_Open(4, 115200));
    EXPECT_NE(std::string::npos, simtest::At(4, "AT+CGMM").find("\r\n4862P\r\n"));
    Com_Close(4);
    ::kill(sim.Pid(), SIGTERM);
    // SIGTERM gives a clean end: exit code 0 and both sockets removed.
    EXPECT_EQ(0, sim.Wait());
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/COM4.sock"));
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/control.sock"));
}

TEST(Program, ready_line_names_the_com_port_chosen)
{
    simtest::TempDir dir;
    SimProcess sim({"--dir", dir.Path(), "--scenario", "two-handsets", "--com", "7"});
    // Two handsets take consecutive ports, starting at the one given by --com.
    EXPECT_EQ("tessary-sim ready: COM7 COM8", sim.FirstLine());
}

TEST(Program, refuses_an_unknown_scenario)
{
    simtest::TempDir dir;
    SimProcess sim({"--dir", dir.Path(), "--scenario", "no-such"});
    // An unknown scenario ends the program with exit code 1.
    EXPECT_EQ(1, sim.Wait());
}

TEST(Program, ends_when_its_parent_is_gone)
{
    simtest::TempDir dir;
    const pid_t parent = ::fork();
    // The forked child just waits in pause until it is killed; _exit keeps it from running the
    // test's exit handlers.
    if (parent == 0) {
        ::pause();
        ::_exit(0);
    }
    SimProcess sim({"--dir", dir.Path(), "--parent-pid", std::to_string(parent)});
    ASSERT_EQ("tessary-sim ready: COM4", sim.FirstLine());
    ::kill(parent, SIGKILL);
    ::waitpid(parent, nullptr, 0);
    // Once that process is killed and reaped, the simulator must notice and exit with 0.
    EXPECT_EQ(0, sim.Wait());
}

TEST(Program, handset_state_is_saved_on_exit_and_loaded_again)
{
    simtest::TempDir dir;
    const std::string file = dir.Path() + "/handset.state";
    ::setenv("TESSARY_SIM", dir.Path().c_str(), 1);
    {
        // --save names the file written on exit; SIGTERM ends the run so that the handset state,
        // including the stored key, is saved.
        SimProcess sim({"--dir", dir.Path(), "--save", file});
        ASSERT_EQ("tessary-sim ready: COM4", sim.FirstLine());
        ASSERT_EQ(1, Com_Open(4, 115200));
        ASSERT_NE(std::string::npos, simtest::At(4, "AT+PSKVER=RU17002,0,STxxxxx,DB17001,9580,65534").find("OK"));
        Com_Close(4);
        ::kill(sim.Pid(), SIGTERM);
        ASSERT_EQ(0, sim.Wait());
    }
    // Options still change single properties of the loaded handset.
    SimProcess sim({"--dir", dir.Path(), "--state", file, "--com", "6"});
    ASSERT_EQ("tessary-sim ready: COM6", sim.FirstLine());
    ASSERT_EQ(1, Com_Open(6, 115200));
    EXPECT_NE(std::string::npos, simtest::At(6, "AT+FWVER=4").find("\r\nRU17002\r\n"));
    // +PSKVER stored only the key; the application version is still the one the handset started
    // with.
    EXPECT_NE(std::string::npos, simtest::At(6, "AT+FWVER=1").find("\r\n9876_1\r\n"));
    Com_Close(6);
}

} // namespace
