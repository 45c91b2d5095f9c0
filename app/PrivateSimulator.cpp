/*
 * Runs tessary-sim as a child process in a fresh temporary directory and tears it down again.
 * Start makes the directory, spawns the program with its stdout on a pipe, polls until it prints a
 * line or its control socket appears, then hands the pipe to a drain thread and exports
 * TESSARY_SIM. Stop ends the child, joins the drain, closes the pipe and removes the directory;
 * Start calls it on each failure once the directory exists, and the destructor calls it too, so it
 * copes with a partly started object.
 */
#include "app/PrivateSimulator.h"

#include "platform/Clock.h"
#include "platform/ExecutablePath.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int kReadyTimeoutMs = 20000; // real time: the simulator may be slow to start under sanitizers
constexpr int kStopTimeoutMs = 5000;

bool IsExecutable(const fs::path& path)
{
    std::error_code error;
    // The error_code overload keeps a missing path from throwing; the file must also be executable
    // by this process.
    return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

std::string FindSimulatorProgram()
{
    const std::string self = platform::ExecutablePath();
    if (!self.empty()) {
        const fs::path dir = fs::path(self).parent_path();
        for (const fs::path& candidate : {dir.parent_path() / "sim" / "tessary-sim", dir / "tessary-sim"}) {
            if (IsExecutable(candidate))
                return candidate.string();
        }
    }
    return platform::FindInPath("tessary-sim");
}

CPrivateSimulator::~CPrivateSimulator()
{
    Stop();
}

bool CPrivateSimulator::Start(const std::string& program, const std::string& scenario, std::string& error)
{
    if (program.empty()) {
        error = "tessary-sim not found";
        return false;
    }
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR is used only when it is an absolute path; otherwise the directory goes under /tmp.
    std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/tessary-sim-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated copy of the
    // pattern.
    std::vector<char> dirBuffer(pattern.begin(), pattern.end());
    dirBuffer.push_back('\0');
    if (::mkdtemp(dirBuffer.data()) == nullptr) {
        error = std::string("cannot create a directory for the simulator: ") + std::strerror(errno);
        return false;
    }
    m_strDir = dirBuffer.data();

    int pipeFds[2];
    // O_CLOEXEC keeps both ends out of the child except through the dup2 onto its stdout, and the
    // parent closes its write end after spawning, so the read end reaches end of file once the
    // child's stdout closes.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        Stop();
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);

    // The simulator also stops by itself should this process end without stopping it.
    std::vector<std::string> args = {program, "--dir", m_strDir, "--parent-pid", std::to_string(::getpid())};
    if (!scenario.empty()) {
        args.push_back("--scenario");
        args.push_back(scenario);
    }
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        error = "cannot start " + program + ": " + std::strerror(spawned);
        Stop();
        return false;
    }
    m_Pid = pid;
    m_nOutput = pipeFds[0];

    // Ready: the first line on its output, or its control socket appearing.
    const fs::path controlSocket = fs::path(m_strDir) / "control.sock";
    bool ready = false;
    std::string line;
    // Each pass adds 50 to waited whether or not poll waited the full 50 ms, so the limit is 400
    // passes.
    for (int waited = 0; waited < kReadyTimeoutMs && !ready;) {
        pollfd pfd{m_nOutput, POLLIN, 0};
        const int polled = ::poll(&pfd, 1, 50);
        waited += 50;
        if (polled > 0) {
            char buffer[256];
            const ssize_t got = ::read(m_nOutput, buffer, sizeof buffer);
            if (got <= 0) {
                error = "tessary-sim ended before it was ready";
                Stop();
                return false;
            }
            line.append(buffer, static_cast<std::size_t>(got));
            if (line.find('\n') != std::string::npos)
                ready = true;
        }
        std::error_code ignored;
        if (fs::exists(controlSocket, ignored))
            ready = true;
        int status = 0;
        // Reaping here also clears m_Pid, so the Stop below neither signals nor waits for a
        // process already gone.
        if (!ready && ::waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
            m_Pid = -1;
            error = "tessary-sim ended before it was ready";
            Stop();
            return false;
        }
    }
    if (!ready) {
        error = "tessary-sim did not become ready";
        Stop();
        return false;
    }
    // The descriptor is captured by value; the thread ends when read returns end of file or an
    // error, which Stop brings about by ending the child before joining.
    m_Drain = std::thread([fd = m_nOutput] {
        char buffer[512];
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
    });
    ::setenv("TESSARY_SIM", m_strDir.c_str(), 1);
    return true;
}

void CPrivateSimulator::Stop()
{
    // SIGTERM first, then up to 5000 ms of 20 ms checks, then SIGKILL and a blocking wait, so the
    // child is reaped before m_Pid is cleared.
    if (m_Pid > 0) {
        ::kill(m_Pid, SIGTERM);
        int status = 0;
        bool ended = false;
        for (int waited = 0; waited < kStopTimeoutMs; waited += 20) {
            if (::waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
                ended = true;
                break;
            }
            ::usleep(20000);
        }
        if (!ended) {
            ::kill(m_Pid, SIGKILL);
            ::waitpid(m_Pid, &status, 0);
        }
        m_Pid = -1;
    }
    // The simulator has gone, so its output ends and the drain returns.
    if (m_Drain.joinable())
        m_Drain.join();
    if (m_nOutput >= 0) {
        ::close(m_nOutput);
        m_nOutput = -1;
    }
    if (!m_strDir.empty()) {
        if (const char* sim = std::getenv("TESSARY_SIM"); sim != nullptr && m_strDir == sim)
            ::unsetenv("TESSARY_SIM");
        std::error_code ignored;
        fs::remove_all(m_strDir, ignored);
        m_strDir.clear();
    }
}
