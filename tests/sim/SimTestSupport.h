// Helpers for talking to a simulator the way the tool does: the serial ports through
// Trelink's Com_ functions, the control socket as text lines, DFU sockets as frames.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/Simulator.h"
#include "sim/UnixSocket.h"

namespace simtest {

// A private temporary directory that the process works in while the object lives.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    std::string m_oldCwd;
};

struct Answer {
    std::vector<std::string> lines; // before the final line
    std::string final;              // "OK", "OK RESTART", "ERR ..." or "" when none came
    bool Has(const std::string& line) const;
    std::string Value(const std::string& key) const; // "<key> <value>" line -> value
};

// One connection to DIR/control.sock.
class ControlClient {
public:
    explicit ControlClient(const std::string& dir);
    bool Connected() const { return m_fd.Valid(); }
    Answer Request(const std::string& line);
    // After "WATCH": the next event line, or "" when none came within `warpedMs`.
    std::string NextEvent(std::uint64_t warpedMs);

private:
    bool ReadLine(std::string& line, std::uint64_t warpedMs);
    sim::Fd m_fd;
    std::string m_buf;
};

// An in-process simulator in a private directory, with TESSARY_SIM pointing at it.
class SimHarness {
public:
    explicit SimHarness(const std::string& scenario,
                        std::vector<std::pair<std::string, std::string>> settings = {}, bool wireTime = false);
    ~SimHarness();
    const std::string& Dir() const { return m_dir.Path(); }
    Answer Control(const std::string& line) { return ControlClient(Dir()).Request(line); }
    std::string State(const std::string& key, int handset = 0);
    sim::Simulator& Sim() { return *m_sim; }

private:
    TempDir m_dir;
    std::unique_ptr<sim::Simulator> m_sim;
};

// Polls `cond` until it holds or `warpedMs` have passed.
bool WaitFor(const std::function<bool()>& cond, std::uint64_t warpedMs);

// Serial helpers on an open Trelink port.
void Send(int port, const std::string& bytes);
void SendBytes(int port, const std::vector<std::uint8_t>& bytes);
// Reads until `done(text so far)` holds or `warpedMs` passed; returns what arrived.
std::string ReadUntil(int port, const std::function<bool(const std::string&)>& done, std::uint64_t warpedMs);
// Sends an AT command line (CR added) and reads up to and including its final result.
std::string At(int port, const std::string& command, std::uint64_t warpedMs = 60000);
// The information lines of an AT answer (echo and result dropped).
std::vector<std::string> InfoLines(const std::string& answer, const std::string& command);
// Reads exactly n bytes (empty when they did not all arrive).
std::vector<std::uint8_t> ReadBytes(int port, std::size_t n, std::uint64_t warpedMs = 60000);

// A DFU socket client speaking the control-transfer frames.
class DfuClient {
public:
    explicit DfuClient(const std::string& socketPath);
    bool Connected() const { return m_fd.Valid(); }
    struct Result {
        std::int32_t result = -99; // -99: no answer (socket closed)
        std::vector<std::uint8_t> data;
    };
    Result Control(std::uint8_t bmRequestType, std::uint8_t bRequest, std::uint16_t wValue, std::uint16_t wIndex,
                   std::uint16_t wLength, const std::vector<std::uint8_t>& out = {});
    std::int32_t Reset();

private:
    bool ReadFrame(std::uint8_t& type, std::vector<std::uint8_t>& payload);
    sim::Fd m_fd;
    std::vector<std::uint8_t> m_buf;
};

} // namespace simtest
