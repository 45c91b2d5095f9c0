// The handset's AT command interpreter: command-line editing, echo, verbose and quiet
// result codes, and the split of a command line into basic and extended commands. What a
// command means is the handset's business (AtCommandHandler).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

enum class AtResult { Ok, Error, None };

struct AtAnswer {
    AtResult result = AtResult::Error;
    std::vector<std::string> lines; // information text, one entry a line
};

class AtCommandHandler {
public:
    virtual ~AtCommandHandler() = default;
    // One command without the "AT" prefix: a basic command such as "I3" or an extended
    // one such as "+FWVER=3" or "**". Upper case for the command name; arguments as sent.
    virtual AtAnswer AtCommand(const std::string& command) = 0;
    // Every command line as it arrived (without its CR), before its commands run.
    virtual void AtLine(const std::string& /*line*/) {}
};

class AtInterpreter {
public:
    explicit AtInterpreter(AtCommandHandler& handler) : m_handler(handler) {}

    // Feeds bytes from the line; returns what the handset sends back.
    std::string Feed(const std::uint8_t* data, std::size_t len);

    void Reset(); // power-on defaults: echo on, verbose, result codes on
    bool Echo() const { return m_echo; }
    bool Verbose() const { return m_verbose; }
    bool Quiet() const { return m_quiet; }
    void SetEcho(bool echo) { m_echo = echo; }

private:
    std::string RunLine(const std::string& line);
    std::string Result(AtResult result) const;
    std::string Info(const std::string& text) const;

    AtCommandHandler& m_handler;
    std::string m_line;
    bool m_echo = true;
    bool m_verbose = true;
    bool m_quiet = false;
};

} // namespace sim
