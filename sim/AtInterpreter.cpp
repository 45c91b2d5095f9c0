/*
 * Turns bytes from the line into the handset's replies. Feed echoes and edits the command line
 * until CR. RunLine then finds the AT prefix, splits the rest into basic and extended commands,
 * handles E, V, Q and Z itself and hands every other command to the handler. Replies are built
 * from Info for each information line and Result for the final code; the echo, verbose and quiet
 * flags shape both, and Reset restores those flags.
 */
#include "sim/AtInterpreter.h"

#include <cctype>

namespace sim {

namespace {

// A command line longer than this is thrown away whole, as a modem's line buffer would.
constexpr std::size_t kMaxLine = 1024;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

void AtInterpreter::Reset()
{
    m_line.clear();
    m_echo = true;
    m_verbose = true;
    m_quiet = false;
}

std::string AtInterpreter::Info(const std::string& text) const
{
    // Verbose framing puts CR LF on both sides, so "ABC" becomes "\r\nABC\r\n"; terse mode only
    // ends the text with CR LF.
    return m_verbose ? "\r\n" + text + "\r\n" : text + "\r\n";
}

std::string AtInterpreter::Result(AtResult result) const
{
    // Quiet mode drops the final code, and None lets a command send no code at all; terse codes
    // are 0 for OK and 4 for ERROR.
    if (m_quiet || result == AtResult::None)
        return {};
    if (m_verbose)
        return result == AtResult::Ok ? "\r\nOK\r\n" : "\r\nERROR\r\n";
    return result == AtResult::Ok ? "0\r" : "4\r";
}

std::string AtInterpreter::Feed(const std::uint8_t* data, std::size_t len)
{
    std::string out;
    for (std::size_t i = 0; i < len; ++i) {
        const auto c = static_cast<char>(data[i]);
        // Only text belongs on a command line; other bytes are neither echoed nor kept.
        if (data[i] >= 0x80 || (data[i] < 0x20 && c != '\r' && c != '\n' && c != '\b'))
            continue;
        // The byte is echoed before it is interpreted, so backspace and CR are echoed as well.
        if (m_echo)
            out.push_back(c);
        if (c == '\n')
            continue;
        if (c == '\b') {
            if (!m_line.empty())
                m_line.pop_back();
            continue;
        }
        if (c == '\r') {
            std::string line;
            // Swapping empties m_line before the line runs, so bytes fed later start a fresh line.
            line.swap(m_line);
            out += RunLine(line);
            continue;
        }
        // Once the buffer holds kMaxLine characters, the next character empties it instead of
        // being kept.
        if (m_line.size() < kMaxLine)
            m_line.push_back(c);
        else
            m_line.clear();
    }
    return out;
}

std::string AtInterpreter::RunLine(const std::string& raw)
{
    // The command starts at the last "AT" of the line; anything before it is line noise.
    std::size_t start = std::string::npos;
    // Each match overwrites start, so "xxATyyAT+X" runs from the second AT. A line with no AT gets
    // no reply at all, not even ERROR.
    for (std::size_t i = 0; i + 1 < raw.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(raw[i])) == 'A' && std::toupper(static_cast<unsigned char>(raw[i + 1])) == 'T')
            start = i;
    if (start == std::string::npos)
        return {};
    // The handler sees the line from its AT onward, trailing spaces included, before any of the
    // line's commands run.
    m_handler.AtLine(raw.substr(start));
    std::string line = raw.substr(start + 2);
    while (!line.empty() && line.back() == ' ')
        line.pop_back();

    std::string out;
    AtResult overall = AtResult::Ok;
    std::size_t pos = 0;
    while (pos < line.size()) {
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(line[pos])));
        if (c == ' ' || c == ';') {
            ++pos;
            continue;
        }
        AtAnswer answer;
        if (c == '+' || c == '*' || c == '&' || c == '%') {
            // Extended command: runs to the next ';' or the end of the line.
            std::size_t end = line.find(';', pos);
            if (end == std::string::npos)
                end = line.size();
            std::string command = line.substr(pos, end - pos);
            std::size_t nameEnd = 1;
            while (nameEnd < command.size() && command[nameEnd] != '=' && command[nameEnd] != '?')
                ++nameEnd;
            for (std::size_t i = 0; i < nameEnd; ++i)
                command[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(command[i])));
            answer = m_handler.AtCommand(command);
            pos = end;
        } else if (std::isalpha(static_cast<unsigned char>(c))) {
            std::size_t end = pos + 1;
            while (end < line.size() && IsDigit(line[end]))
                ++end;
            const std::string digits = line.substr(pos + 1, end - pos - 1);
            // Only the first six digits count, which keeps stoi within int range; "E" alone means
            // E0.
            const int value = digits.empty() ? 0 : std::stoi(digits.substr(0, 6));
            // E, V and Q take only 0 or 1, and Z only 0. Any other value, such as "E2", falls
            // through to the handler.
            if (c == 'E' && value <= 1) {
                m_echo = value == 1;
                answer.result = AtResult::Ok;
            } else if (c == 'V' && value <= 1) {
                m_verbose = value == 1;
                answer.result = AtResult::Ok;
            } else if (c == 'Q' && value <= 1) {
                m_quiet = value == 1;
                answer.result = AtResult::Ok;
            } else if (c == 'Z' && value == 0) {
                m_echo = true;
                m_verbose = true;
                m_quiet = false;
                answer.result = AtResult::Ok;
            } else {
                // Basic commands reach the handler as the letter plus its digits as sent, for
                // example "I3".
                answer = m_handler.AtCommand(std::string(1, c) + digits);
            }
            pos = end;
        } else {
            // A character that starts no command stops parsing with ERROR.
            answer.result = AtResult::Error;
            pos = line.size();
        }
        for (const auto& text : answer.lines)
            out += Info(text);
        // The first result other than OK ends the line and becomes the final code; information
        // lines gathered so far are still sent.
        if (answer.result != AtResult::Ok) {
            overall = answer.result;
            break;
        }
    }
    // A bare "AT" runs no command and answers OK.
    return out + Result(overall);
}

} // namespace sim
