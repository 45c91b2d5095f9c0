// The program against one long-lived simulator process: the handset keeps what the first run
// wrote into it, so the second run sees the result of the first.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The same warp value is given to both the simulator and the tool through TESSARY_TIME_WARP.
constexpr const char* kWarp = "50";

// A private directory for one test: the simulator's sockets, the tool's working directory
// (with the shipped compatibility file) and its run log.
class Workspace {
public:
    // mkdtemp fills in the XXXXXX in place and creates the folder, and a failure throws. DataDir
    // is not created here, which is why RunLogs checks that its folder exists.
    Workspace()
    {
        std::string pattern = (fs::temp_directory_path() / "tessary-e2e-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_root = pattern;
        fs::create_directories(SimDir());
        fs::create_directories(WorkDir());
        fs::copy_file(fs::path(TESSARY_SOURCE_DIR) / "resources" / "CompatibilityFile.txt",
                      WorkDir() / "CompatibilityFile.txt");
    }
    ~Workspace()
    {
        // The error-code overload keeps a removal failure from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    fs::path SimDir() const { return m_root / "sim"; }
    fs::path WorkDir() const { return m_root / "work"; }
    fs::path DataDir() const { return m_root / "data"; }

    // All run logs written so far, oldest first by name (names carry the time).
    std::string RunLogs() const
    {
        std::string all;
        const fs::path folder = DataDir() / "Tessary";
        if (!fs::exists(folder))
            return all;
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(folder))
            files.push_back(entry.path());
        // directory_iterator gives no order, so the paths are sorted to join the logs in name
        // order.
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            std::ifstream in(file, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            all += text.str();
        }
        return all;
    }

private:
    fs::path m_root;
};

// tessary-sim as a child process, stopped with SIGTERM when the test ends.
class SimulatorProcess {
public:
    // Forks and execs the simulator with its stdout on a pipe, then blocks reading the first line
    // it prints. The parent closes its write end, so if the child exits or exec fails (exit code
    // 127) without printing, fgets sees end of file. ReadyLine then stays empty, which the tests
    // assert against.
    SimulatorProcess(const fs::path& dir, const std::string& scenario)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            throw std::runtime_error("pipe failed");
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            ::close(fds[0]);
            ::close(fds[1]);
            ::setenv("TESSARY_TIME_WARP", kWarp, 1);
            const std::string dirText = dir.string();
            ::execl(TESSARY_SIM_PATH, TESSARY_SIM_PATH, "--dir", dirText.c_str(), "--scenario", scenario.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        // The program prints one line when it serves.
        std::FILE* out = ::fdopen(fds[0], "r");
        // Only the first line is read, up to 511 characters, and the read end is closed after it.
        std::array<char, 512> line{};
        if (out != nullptr && std::fgets(line.data(), static_cast<int>(line.size()), out) != nullptr)
            m_readyLine = line.data();
        if (out != nullptr)
            std::fclose(out);
    }
    ~SimulatorProcess()
    {
        // m_pid stays -1 after a failed fork, so no signal is sent then. waitpid is retried when a
        // signal interrupts it, so the child is reaped before the Workspace declared ahead of it
        // removes the folder.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    const std::string& ReadyLine() const { return m_readyLine; }

private:
    pid_t m_pid = -1;
    std::string m_readyLine;
};

// status stays -1 when popen fails or the tool does not exit normally; out holds stdout and stderr
// together.
struct ToolRun {
    int status = -1;
    std::string out;
};

ToolRun RunTool(const Workspace& space, const std::string& arguments)
{
    // The tool runs in the work folder with the same warp and the simulator folder in TESSARY_SIM.
    // XDG_DATA_HOME points at DataDir so its run log lands where RunLogs reads, and timeout caps a
    // hung run at 120 seconds.
    const std::string command = "cd '" + space.WorkDir().string() + "' && env TESSARY_TIME_WARP=" + kWarp +
                                " TESSARY_SIM='" + space.SimDir().string() + "' XDG_DATA_HOME='" +
                                space.DataDir().string() + "' timeout 120 '" + TESSARY_TOOL_PATH + "' " + arguments +
                                " 2>&1";
    ToolRun run;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return run;
    std::array<char, 4096> buffer{};
    std::size_t got;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        run.out.append(buffer.data(), got);
    const int raw = ::pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

// Matches whole lines: the added leading newline lets the first line match, and a trailing newline
// is required. So "state: 3" does not match "state: 35", and a last line without a newline never
// matches.
bool HasLine(const std::string& text, const std::string& line)
{
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// Counts without overlap, because the search restarts after each match: counting "aa" in "aaaa"
// gives 2.
std::size_t Count(const std::string& text, const std::string& what)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

TEST(AgainstOneSimulator, KeyUpgradeCompletesAndTheNextRunFindsTheHandsetUpToDate)
{
    Workspace space;
    SimulatorProcess sim(space.SimDir(), "phone-keys");
    ASSERT_NE(sim.ReadyLine(), "") << "the simulator did not start";

    const ToolRun first = RunTool(space, "--ui=batch --yes");
    EXPECT_EQ(first.status, 0) << first.out;
    EXPECT_TRUE(HasLine(first.out, "state: 3")) << first.out;
    EXPECT_TRUE(HasLine(first.out, "message (information): Upgrade completed successfully.  Application will exit. -> ok"))
        << first.out;

    const std::string log = space.RunLogs();
    EXPECT_NE(log.find("m_strUpgradeFlags: k\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Send [4]: AT+PSKVER=RU17002,0,STxxxxx,DB17001,9580,65534"), std::string::npos) << log;
    EXPECT_NE(log.find("Waiting for handset to restart ... \r\n"), std::string::npos) << log;

    // The simulator now holds the keys the first run wrote.
    const ToolRun second = RunTool(space, "--ui=batch --yes");
    EXPECT_EQ(second.status, 0) << second.out;
    EXPECT_TRUE(HasLine(second.out, "state: 7")) << second.out;
    EXPECT_TRUE(HasLine(second.out, "info: This handset is up-to-date")) << second.out;
    // The second run must find nothing to do, so it never asks for Start.
    EXPECT_EQ(Count(second.out, "press: start"), 0u) << second.out;
}

TEST(AgainstOneSimulator, OptionKeysThenRescanPlansAgainFromTheVersions)
{
    Workspace space;
    SimulatorProcess sim(space.SimDir(), "phone-keys");
    ASSERT_NE(sim.ReadyLine(), "") << "the simulator did not start";

    // The log must echo these flags as m_strUpgradeFlags kr and process them as two upgrades in
    // one run.
    const ToolRun run = RunTool(space, "-u:kr --ui=batch --yes");
    const std::string log = space.RunLogs();
    EXPECT_NE(log.find("m_strUpgradeFlags: kr\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Processing 'Update version information', upgrade 1 of 2.\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Processing 'Automated re-scan for required updates', upgrade 2 of 2.\r\n"), std::string::npos)
        << log;
    // Two scans, two plans: the second from the versions the handset now reports.
    EXPECT_EQ(Count(log, "Determining required upgrades\r\n"), 2u) << log;
    EXPECT_NE(log.find("Combined key current: RU17002 upgrade: RU17002\r\n"), std::string::npos) << log;
    // One Start from the user; nothing is left to do after the re-plan.
    EXPECT_EQ(Count(run.out, "press: start"), 1u) << run.out;
    EXPECT_TRUE(HasLine(run.out, "info: This handset is up-to-date")) << run.out;
    EXPECT_EQ(run.status, 0) << run.out;
}

} // namespace
