/*
 * Runs an in-process simulator in a throwaway directory and talks to it over three channels:
 * Trelink's Com_ functions for the serial ports, newline-ended text lines on control.sock, and
 * type-and-length frames on DFU sockets. SimHarness owns a TempDir, which is built before the
 * constructor body runs and moves the working directory into it; the body then points TESSARY_SIM
 * at it and starts the simulator. The destructor closes ports 1 to 64, then stops the simulator,
 * and only after that does TempDir restore the old directory and delete the tree. Each
 * SimHarness::Control call opens a new ControlClient, so requests share no buffered bytes.
 * Timeouts are warped milliseconds from platform::NowMs.
 */
#include "SimTestSupport.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/Clock.h"
#include "sim/protocol/SimWire.h"
#include "trelink.h"

namespace simtest {

TempDir::TempDir()
{
    // mkdtemp replaces the XXXXXX in place with a unique name; if it fails, the constructor
    // throws.
    char templ[] = "/tmp/tessary-simtest-XXXXXX";
    if (::mkdtemp(templ) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    m_path = templ;
    // The old working directory is saved first so that the destructor can return to it.
    m_oldCwd = std::filesystem::current_path().string();
    // Trelink's trace file lands in the current directory: keep it private.
    std::filesystem::current_path(m_path);
}

TempDir::~TempDir()
{
    // The error_code overloads keep the destructor from throwing. The working directory is
    // restored before the tree is removed, because the process is still inside it.
    std::error_code ec;
    std::filesystem::current_path(m_oldCwd, ec);
    std::filesystem::remove_all(m_path, ec);
}

// This is an exact whole-line match: "STRUCK x 1" does not match "STRUCK x".
bool Answer::Has(const std::string& line) const
{
    for (const auto& l : lines)
        if (l == line)
            return true;
    return false;
}

// Returns whatever follows "<key> " on the first line that starts with it. For key "mode", the
// line "mode phone" gives "phone". No match, or a bare "mode" line with no space, gives "".
std::string Answer::Value(const std::string& key) const
{
    for (const auto& l : lines)
        if (l.rfind(key + " ", 0) == 0)
            return l.substr(key.size() + 1);
    return {};
}

ControlClient::ControlClient(const std::string& dir) : m_fd(sim::ConnectUnix(dir + "/control.sock")) {}

// Complete lines already in the buffer are returned before the socket is touched, and only '\n' is
// stripped. The deadline is in warped time, and each poll wait is converted with RealTimeoutMs.
bool ControlClient::ReadLine(std::string& line, std::uint64_t warpedMs)
{
    const std::uint64_t deadline = platform::NowMs() + warpedMs;
    for (;;) {
        const std::size_t nl = m_buf.find('\n');
        if (nl != std::string::npos) {
            line = m_buf.substr(0, nl);
            m_buf.erase(0, nl + 1);
            return true;
        }
        const std::uint64_t now = platform::NowMs();
        if (now >= deadline || !m_fd.Valid())
            return false;
        pollfd p{m_fd.Get(), POLLIN, 0};
        // A poll timeout or interruption just loops back to the deadline check.
        if (::poll(&p, 1, platform::RealTimeoutMs(deadline - now)) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = ::recv(m_fd.Get(), buf, sizeof buf, 0);
        // A closed or failing socket ends the read. Bytes of an unfinished line stay in m_buf.
        if (n <= 0)
            return false;
        m_buf.append(buf, static_cast<std::size_t>(n));
    }
}

// Writes the line plus '\n', then gathers lines until a final one arrives. Each line may take up
// to 20000 warped ms; on a timeout, `final` stays "" and the lines gathered so far are kept.
Answer ControlClient::Request(const std::string& line)
{
    Answer answer;
    if (!m_fd.Valid() || !sim::WriteAll(m_fd.Get(), (line + "\n").data(), line.size() + 1))
        return answer;
    std::string l;
    while (ReadLine(l, 20000)) {
        // A final line is exactly "OK", "OK " followed by text such as "OK RESTART", or anything
        // starting with "ERR". "OKAY" would count as an ordinary line.
        if (l == "OK" || l.rfind("OK ", 0) == 0 || l.rfind("ERR", 0) == 0) {
            answer.final = l;
            break;
        }
        answer.lines.push_back(l);
    }
    return answer;
}

std::string ControlClient::NextEvent(std::uint64_t warpedMs)
{
    std::string l;
    // Returns "" when no event line arrives in time or the socket closes.
    return ReadLine(l, warpedMs) ? l : std::string();
}

SimHarness::SimHarness(const std::string& scenario, std::vector<std::pair<std::string, std::string>> settings, bool wireTime)
{
    ::setenv("TESSARY_SIM", m_dir.Path().c_str(), 1);
    sim::SimulatorOptions options;
    options.dir = m_dir.Path();
    options.scenario = scenario;
    options.settings = std::move(settings);
    options.wireTime = wireTime;
    m_sim = std::make_unique<sim::Simulator>(options);
    std::string error;
    // A failed Start throws with the simulator's error text, so the test stops in the constructor.
    if (!m_sim->Start(&error))
        throw std::runtime_error("simulator did not start: " + error);
}

SimHarness::~SimHarness()
{
    // Closes every port from 1 to 64 before Stop, whether or not the test closed them itself.
    for (int port = 1; port <= 64; ++port)
        Com_Close(port);
    m_sim->Stop();
}

std::string SimHarness::State(const std::string& key, int handset)
{
    // Polling the mode must not read through megabytes of flash each time.
    const bool cheap = key == "mode" || key == "line" || key == "com" || key == "restarts";
    // `handset` picks the handset index in the query. Every call opens a new control connection
    // through Control.
    return Control((cheap ? "TEST MODE " : "TEST STATE ") + std::to_string(handset)).Value(key);
}

// `cond` is tested before the deadline, so a condition that already holds returns true even with
// warpedMs 0. Otherwise it is polled every 20 ms.
bool WaitFor(const std::function<bool()>& cond, std::uint64_t warpedMs)
{
    const std::uint64_t deadline = platform::NowMs() + warpedMs;
    for (;;) {
        if (cond())
            return true;
        if (platform::NowMs() >= deadline)
            return false;
        platform::SleepMs(20);
    }
}

// Sends the whole string in one Com_Write, with no chunking.
void Send(int port, const std::string& bytes) { Com_Write(port, static_cast<int>(bytes.size()), bytes.data()); }

void SendBytes(int port, const std::vector<std::uint8_t>& bytes)
{
    // Com_Write takes at most 65535 bytes at a time.
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        // Chunks of 60000 keep each call under the limit: 150000 bytes go out as 60000, 60000 and
        // 30000.
        const std::size_t n = std::min<std::size_t>(bytes.size() - pos, 60000);
        Com_Write(port, static_cast<int>(n), bytes.data() + pos);
        pos += n;
    }
}

std::string ReadUntil(int port, const std::function<bool(const std::string&)>& done, std::uint64_t warpedMs)
{
    std::string text;
    // A 20 ms read timeout lets `done` and the deadline be checked after every byte or short wait.
    Com_SetReadTimeout(port, 20);
    const std::uint64_t deadline = platform::NowMs() + warpedMs;
    // `done` is tested before any read, so a predicate that is true on "" returns at once with
    // nothing read.
    while (!done(text) && platform::NowMs() < deadline) {
        char c = 0;
        if (Com_Read(port, 1, &c) == 1)
            text.push_back(c);
    }
    // On a timeout the partial text is returned; callers can only tell a timeout from completion
    // by looking at the text.
    return text;
}

std::string At(int port, const std::string& command, std::uint64_t warpedMs)
{
    // Stale bytes are purged first so that a leftover "OK" from an earlier answer cannot end this
    // read.
    Com_PurgeRead(port);
    Send(port, command + "\r");
    return ReadUntil(
        port,
        [](const std::string& t) {
            const auto ends = [&](const char* s) {
                const std::size_t n = std::strlen(s);
                return t.size() >= n && t.compare(t.size() - n, n, s) == 0;
            };
            // Completion is a suffix match on the full CR-LF-framed result line, so "OK" inside an
            // information line does not end the read.
            return ends("\r\nOK\r\n") || ends("\r\nERROR\r\n");
        },
        warpedMs);
}

// Splits on CR and LF separately, then drops empty pieces, the echoed command, "OK" and "ERROR".
// For example, "AT+X\r\r\n5\r\n\r\nOK\r\n" with command "AT+X" gives {"5"}.
std::vector<std::string> InfoLines(const std::string& answer, const std::string& command)
{
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < answer.size()) {
        std::size_t end = answer.find_first_of("\r\n", pos);
        if (end == std::string::npos)
            end = answer.size();
        const std::string line = answer.substr(pos, end - pos);
        if (!line.empty() && line != command && line != "OK" && line != "ERROR")
            lines.push_back(line);
        pos = end + 1;
    }
    return lines;
}

std::vector<std::uint8_t> ReadBytes(int port, std::size_t n, std::uint64_t warpedMs)
{
    std::vector<std::uint8_t> out;
    Com_SetReadTimeout(port, 20);
    const std::uint64_t deadline = platform::NowMs() + warpedMs;
    while (out.size() < n && platform::NowMs() < deadline) {
        std::uint8_t b = 0;
        if (Com_Read(port, 1, &b) == 1)
            out.push_back(b);
    }
    // All or nothing: if fewer than n bytes arrive by the deadline, the result is empty.
    if (out.size() < n)
        out.clear();
    return out;
}

DfuClient::DfuClient(const std::string& socketPath) : m_fd(sim::ConnectUnix(socketPath)) {}

// A frame is a type byte, then a 16-bit payload length read with simwire::GetU16 from bytes 1 and
// 2, then the payload. Bytes beyond one frame stay buffered for the next call.
bool DfuClient::ReadFrame(std::uint8_t& type, std::vector<std::uint8_t>& payload)
{
    for (;;) {
        if (m_buf.size() >= 3) {
            const std::size_t len = simwire::GetU16(&m_buf[1]);
            if (m_buf.size() >= 3 + len) {
                type = m_buf[0];
                payload.assign(m_buf.begin() + 3, m_buf.begin() + 3 + static_cast<std::ptrdiff_t>(len));
                m_buf.erase(m_buf.begin(), m_buf.begin() + 3 + static_cast<std::ptrdiff_t>(len));
                return true;
            }
        }
        pollfd p{m_fd.Get(), POLLIN, 0};
        // Each poll waits up to 10000 ms of real time, not warped time. A timeout or a closed
        // socket returns false.
        if (::poll(&p, 1, 10000) <= 0)
            return false;
        std::uint8_t buf[8192];
        const ssize_t n = ::recv(m_fd.Get(), buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        m_buf.insert(m_buf.end(), buf, buf + n);
    }
}

DfuClient::Result DfuClient::Control(std::uint8_t bmRequestType, std::uint8_t bRequest, std::uint16_t wValue,
                                     std::uint16_t wIndex, std::uint16_t wLength, const std::vector<std::uint8_t>& out)
{
    // The payload holds the request type and request bytes, then wValue, wIndex and wLength via
    // PutU16, then the out data.
    std::vector<std::uint8_t> payload{bmRequestType, bRequest};
    simwire::PutU16(payload, wValue);
    simwire::PutU16(payload, wIndex);
    simwire::PutU16(payload, wLength);
    payload.insert(payload.end(), out.begin(), out.end());
    std::vector<std::uint8_t> frame;
    simwire::AppendFrame(frame, simwire::kDfuControl, payload.data(), payload.size());
    Result r;
    if (!m_fd.Valid() || !sim::WriteAll(m_fd.Get(), frame.data(), frame.size()))
        return r;
    std::uint8_t type = 0;
    std::vector<std::uint8_t> in;
    // The answer must be a control-result frame of at least 4 bytes: a 32-bit result followed by
    // the returned data. Anything else leaves `result` at -99.
    if (!ReadFrame(type, in) || type != simwire::kDfuControlResult || in.size() < 4)
        return r;
    r.result = static_cast<std::int32_t>(simwire::GetU32(in.data()));
    r.data.assign(in.begin() + 4, in.end());
    return r;
}

std::int32_t DfuClient::Reset()
{
    std::vector<std::uint8_t> frame;
    simwire::AppendFrame(frame, simwire::kDfuReset, nullptr, 0);
    if (!m_fd.Valid() || !sim::WriteAll(m_fd.Get(), frame.data(), frame.size()))
        return -99;
    std::uint8_t type = 0;
    std::vector<std::uint8_t> in;
    if (!ReadFrame(type, in) || type != simwire::kDfuResetResult || in.size() < 4)
        return -99;
    // Returns -99 when there is no answer, the same value DfuClient::Result uses for that case.
    return static_cast<std::int32_t>(simwire::GetU32(in.data()));
}

} // namespace simtest
