// The command-line layer of the handset's AT interpreter on its own: what is echoed, which
// text is a command, and how results are formatted.
#include <gtest/gtest.h>

#include "sim/AtInterpreter.h"

namespace {

// Handler stub that records each command name it is given and answers +INFO with one info line,
// +BAD with ERROR and anything else with a bare OK.
class Recorder : public sim::AtCommandHandler {
public:
    sim::AtAnswer AtCommand(const std::string& command) override
    {
        commands.push_back(command);
        if (command == "+INFO")
            return {sim::AtResult::Ok, {"text"}};
        if (command == "+BAD")
            return {sim::AtResult::Error, {}};
        return {sim::AtResult::Ok, {}};
    }
    // Command names in the order the interpreter passed them, without the AT prefix.
    std::vector<std::string> commands;
};

struct LineCase {
    const char* name;
    std::string input;
    std::string output;
    std::vector<std::string> commands;
};

class Lines : public ::testing::TestWithParam<LineCase> {};

// The whole input is fed in one call; the returned bytes are everything the interpreter sends
// back.
TEST_P(Lines, input_gives_output_and_commands)
{
    Recorder handler;
    sim::AtInterpreter at(handler);
    const std::string& in = GetParam().input;
    EXPECT_EQ(GetParam().output, at.Feed(reinterpret_cast<const std::uint8_t*>(in.data()), in.size()));
    EXPECT_EQ(GetParam().commands, handler.commands);
}

// The cases show the rules: bytes of 0x80 and above vanish from echo and command, backspace is
// echoed but edits the command, names reach the handler in upper case, an ERROR stops the rest of
// the line, E, V and Q never reach the handler, and a line of 1100 characters is echoed but not
// run.
INSTANTIATE_TEST_SUITE_P(
    Cases, Lines,
    ::testing::Values(
        LineCase{"plain", "AT+INFO\r", "AT+INFO\r\r\ntext\r\n\r\nOK\r\n", {"+INFO"}},
        LineCase{"lower_case_name", "at+info\r", "at+info\r\r\ntext\r\n\r\nOK\r\n", {"+INFO"}},
        LineCase{"noise_before_at", "xyAT+INFO\r", "xyAT+INFO\r\r\ntext\r\n\r\nOK\r\n", {"+INFO"}},
        LineCase{"no_at_no_answer", "HELLO\r", "HELLO\r", {}},
        LineCase{"binary_ignored", std::string("A\x80T\xC6+INFO\r"), "AT+INFO\r\r\ntext\r\n\r\nOK\r\n", {"+INFO"}},
        LineCase{"backspace_edits", "AT+INFX\bO\r", "AT+INFX\bO\r\r\ntext\r\n\r\nOK\r\n", {"+INFO"}},
        LineCase{"error_stops_the_line", "AT+BAD;+INFO\r", "AT+BAD;+INFO\r\r\nERROR\r\n", {"+BAD"}},
        LineCase{"two_extended", "AT+INFO;+INFO\r", "AT+INFO;+INFO\r\r\ntext\r\n\r\ntext\r\n\r\nOK\r\n", {"+INFO", "+INFO"}},
        LineCase{"basic_then_extended", "ATI3+INFO\r", "ATI3+INFO\r\r\ntext\r\n\r\nOK\r\n", {"I3", "+INFO"}},
        LineCase{"settings_are_local", "ATE1V1Q0\r", "ATE1V1Q0\r\r\nOK\r\n", {}},
        LineCase{"numeric_results", "ATV0\rAT+BAD\rAT+INFO\r", "ATV0\r0\rAT+BAD\r4\rAT+INFO\rtext\r\n0\r", {"+BAD", "+INFO"}},
        LineCase{"quiet", "ATQ1\rAT+INFO\r", "ATQ1\rAT+INFO\r\r\ntext\r\n", {"+INFO"}},
        LineCase{"echo_off", "ATE0\rAT+INFO\r", "ATE0\r\r\nOK\r\n\r\ntext\r\n\r\nOK\r\n", {"+INFO"}},
        LineCase{"overlong_line_dropped", std::string(1100, 'A') + "\r", std::string(1100, 'A') + "\r", {}}),
    [](const ::testing::TestParamInfo<LineCase>& p) { return std::string(p.param.name); });

} // namespace
