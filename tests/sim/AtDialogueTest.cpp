// The handset's AT answers in every scenario that has an AT interpreter, spoken through
// Trelink's serial functions as the tool speaks them.
#include <cctype>

#include <gtest/gtest.h>

#include "SimTestSupport.h"
#include "trelink.h"

using simtest::At;
using simtest::InfoLines;
using simtest::SimHarness;

namespace {

// One command sent and what must come back: the final result and the info lines between the echo
// and the result.
struct Exchange {
    const char* command;
    const char* result; // "OK" or "ERROR"
    std::vector<std::string> info;
};

// One scenario and the commands checked in it, sent in this order over one connection.
struct ScenarioAnswers {
    const char* scenario;
    std::vector<Exchange> exchanges;
};

// Classifies an answer: one ending in "\r\nOK\r\n", such as "AT\r\r\nOK\r\n", gives OK; one
// holding an ERROR line anywhere gives ERROR; silence or numeric results give "none".
std::string Result(const std::string& answer)
{
    // The size check keeps compare from starting before the string; OK counts only as the final
    // line.
    if (answer.size() >= 6 && answer.compare(answer.size() - 6, 6, "\r\nOK\r\n") == 0)
        return "OK";
    if (answer.find("\r\nERROR\r\n") != std::string::npos)
        return "ERROR";
    return "none";
}

// Turns a scenario name into a test name gtest accepts, which allows only letters, digits and
// underscores: "phone-outdated" becomes "phone_outdated".
std::string Identifier(std::string text)
{
    for (char& c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return text;
}

class AtAnswers : public ::testing::TestWithParam<ScenarioAnswers> {};

TEST_P(AtAnswers, handset_answers_each_command_as_its_state_says)
{
    SimHarness sim(GetParam().scenario);
    // Port 4 at 115200 baud; Com_Open returns 1 when the port opened.
    ASSERT_EQ(1, Com_Open(4, 115200));
    // E1 V1 Q0 turns on echo, word results and result codes, the format that Result and the echo
    // check below expect.
    ASSERT_EQ("OK", Result(At(4, "ATE1V1Q0")));
    for (const Exchange& e : GetParam().exchanges) {
        const std::string answer = At(4, e.command);
        EXPECT_EQ(e.result, Result(answer)) << e.command << ": " << answer;
        // Echo comes first, exactly as sent.
        EXPECT_EQ(0u, answer.rfind(e.command, 0)) << answer;
        // InfoLines gives the lines between the echoed command and the result.
        EXPECT_EQ(e.info, InfoLines(answer, e.command)) << e.command << ": " << answer;
    }
}

// phone-outdated is checked broadly, including a lower-case name, unknown commands and a
// five-field +PSKVER that is refused; the other scenarios check a few commands each.
const std::vector<ScenarioAnswers> kAnswers = {
    {"phone-outdated",
     {{"AT", "OK", {}},
      {"AT+CGMI", "OK", {"Tessary"}},
      {"AT+CGMM", "OK", {"4862P"}},
      {"AT+FWVER=1", "OK", {"9876_1"}},
      {"AT+FWVER=2", "OK", {"9410"}},
      {"AT+FWVER=3", "OK", {"DB16004"}},
      {"AT+FWVER=4", "OK", {"RU16005"}},
      {"AT+FWVER=5", "ERROR", {}},
      {"AT+LFWVER", "OK", {"FFFC"}},
      {"AT+HWVER=1", "OK", {"REVH"}},
      {"AT+HWVER=3", "OK", {"HW RAW1b.02"}},
      {"AT+CBC", "OK", {"+CBC: 0,4,1"}},
      {"AT+MODE?", "OK", {"+MODE: 1"}},
      {"AT+NOSUCH", "ERROR", {}},
      {"at+cgmm", "OK", {"4862P"}},
      {"AT+PSKVER=RU17002,0,STxxxxx,DB17001,9580", "ERROR", {}},
      {"AT+ULFW", "OK", {}}}},
    {"phone-current",
     {{"AT+FWVER=1", "OK", {"9999_3"}},
      {"AT+FWVER=2", "OK", {"9580"}},
      {"AT+FWVER=3", "OK", {"DB17001"}},
      {"AT+FWVER=4", "OK", {"RU17002"}},
      {"AT+LFWVER", "OK", {"FFFE"}}}},
    {"phone-keys", {{"AT+FWVER=4", "OK", {"RU17001"}}, {"AT+FWVER=1", "OK", {"9999_3"}}, {"AT+LFWVER", "OK", {"FFFE"}}}},
    {"phone-trx", {{"AT+FWVER=3", "OK", {"DB16004"}}, {"AT+FWVER=4", "OK", {"RU17002"}}, {"AT+FWVER=2", "OK", {"9580"}}}},
    {"on-battery", {{"AT+CBC", "OK", {"+CBC: 0,3,3"}}}},
    {"low-battery", {{"AT+CBC", "OK", {"+CBC: 0,1,3"}}}},
    {"charger-unknown", {{"AT+CBC", "OK", {"+CBC: 0,4,0"}}}},
    {"ptt", {{"AT+MODE?", "OK", {"+MODE: 2"}}}},
    {"lua", {{"AT+CGMI", "OK", {}}, {"AT+CGMM", "OK", {"4862P"}}}},
    {"quill", {{"AT+CGMM", "OK", {"6204"}}, {"ATI3", "OK", {"Tessary 6204 9876_1"}}}},
    {"unknown-model", {{"AT+CGMM", "OK", {"5100X"}}}},
    {"trx-upgrade-at", {{"AT+CGMM", "ERROR", {}}, {"AT+CGMI", "OK", {"Tessary"}}}},
    {"two-handsets", {{"AT+CGMM", "OK", {"4862P"}}}},
};

// Each instance is named after its scenario, so a failure report names the scenario.
INSTANTIATE_TEST_SUITE_P(Scenarios, AtAnswers, ::testing::ValuesIn(kAnswers),
                         [](const ::testing::TestParamInfo<ScenarioAnswers>& p) { return Identifier(p.param.scenario); });

TEST(AtSettings, echo_off_numeric_and_quiet_change_the_answer_format)
{
    SimHarness sim("phone-outdated");
    ASSERT_EQ(1, Com_Open(4, 115200));
    // E0 takes effect after this line is echoed, so its own echo still comes back: 11 bytes,
    // "ATE0\r" plus "\r\nOK\r\n".
    simtest::Send(4, "ATE0\r");
    EXPECT_EQ("ATE0\r\r\nOK\r\n", simtest::ReadUntil(4, [](const std::string& t) { return t.size() >= 11; }, 60000));
    simtest::Send(4, "AT+CGMM\r");
    // With echo off the answer starts at the info line.
    EXPECT_EQ("\r\n4862P\r\n\r\nOK\r\n",
              simtest::ReadUntil(4, [](const std::string& t) { return t.find("OK\r\n") != std::string::npos; }, 60000));
    simtest::Send(4, "ATV0\r");
    // V0 gives numeric results ended by a bare CR: 0 for OK here and 4 for ERROR below, the usual
    // V0 codes.
    EXPECT_EQ("0\r", simtest::ReadUntil(4, [](const std::string& t) { return t.size() >= 2; }, 60000));
    simtest::Send(4, "AT+NOSUCH\r");
    EXPECT_EQ("4\r", simtest::ReadUntil(4, [](const std::string& t) { return t.size() >= 2; }, 60000));
    simtest::Send(4, "ATQ1\r");
    // Q1 suppresses result codes, so ATQ1 itself gives nothing back, and the info line, in V0 form
    // without a leading CR LF, is the whole answer.
    simtest::Send(4, "AT+CGMM\r");
    EXPECT_EQ("4862P\r\n", simtest::ReadUntil(4, [](const std::string& t) { return t.size() >= 7; }, 60000));
    // The tool's opening command brings back what it relies on; it was received with
    // echo off, so only its result comes back.
    simtest::Send(4, "ATE1V1Q0\r");
    EXPECT_EQ("\r\nOK\r\n", simtest::ReadUntil(4, [](const std::string& t) { return t.size() >= 6; }, 60000));
    // With all three settings restored, the full answer returns: echo, info line and OK.
    EXPECT_EQ("AT+CGMM\r\r\n4862P\r\n\r\nOK\r\n", simtest::At(4, "AT+CGMM"));
}

TEST(AtVersionKeys, pskver_stores_the_combined_key_that_fwver4_then_reports)
{
    SimHarness sim("phone-outdated");
    ASSERT_EQ(1, Com_Open(4, 115200));
    // Six fields are accepted, unlike the five-field form refused in phone-outdated.
    EXPECT_EQ("OK", Result(At(4, "AT+PSKVER=RU17002,0,STxxxxx,DB17001,9580,65534")));
    EXPECT_EQ(std::vector<std::string>{"RU17002"}, InfoLines(At(4, "AT+FWVER=4"), "AT+FWVER=4"));
    // The other keys do not pretend that firmware changed: those versions come from flash.
    EXPECT_EQ(std::vector<std::string>{"DB16004"}, InfoLines(At(4, "AT+FWVER=3"), "AT+FWVER=3"));
    // The stored key is the six fields joined by spaces.
    EXPECT_EQ("RU17002 0 STxxxxx DB17001 9580 65534", sim.State("keys"));
}

TEST(AtVersionKeys, keys_survive_a_reboot)
{
    // A short restart time keeps the wait for the reboot brief.
    SimHarness sim("phone-outdated", {{"restart-ms", "500"}});
    ASSERT_EQ(1, Com_Open(4, 115200));
    ASSERT_EQ("OK", Result(At(4, "AT+PSKVER=RU17002,0,STxxxxx,DB17001,9580,65534")));
    ASSERT_EQ("OK", Result(At(4, "AT+REBOOT")));
    // Closed before waiting for the restart; it is opened again only once the handset reports
    // phone mode with one restart counted.
    Com_Close(4);
    ASSERT_TRUE(simtest::WaitFor([&] { return sim.State("restarts") == "1" && sim.State("mode") == "phone"; }, 60000));
    ASSERT_EQ(1, Com_Open(4, 115200));
    EXPECT_EQ(std::vector<std::string>{"RU17002"}, InfoLines(At(4, "AT+FWVER=4"), "AT+FWVER=4"));
}

TEST(NoInterpreter, echo_n_answers_N_to_every_byte)
{
    SimHarness sim("echo-n");
    ASSERT_EQ(1, Com_Open(4, 115200));
    simtest::Send(4, "ATE1V1Q0\r");
    // "ATE1V1Q0\r" is nine bytes, so nine N's come back, one per byte.
    EXPECT_EQ("NNNNNNNNN", simtest::ReadUntil(4, [](const std::string& t) { return t.size() >= 9; }, 60000));
}

struct ProbeCase {
    const char* scenario;
    bool echoesProbe;
};

class ProgrammingModeProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(ProgrammingModeProbe, at_is_silent_and_only_the_boot_loader_echoes_0x80)
{
    SimHarness sim(GetParam().scenario);
    ASSERT_EQ(1, Com_Open(4, 115200));
    // No AT interpreter runs in these modes, so the opening command gets no answer within the
    // short limit.
    EXPECT_EQ("", At(4, "ATE1V1Q0", 1500));
    // Dropping anything still buffered keeps stray bytes from being read as the probe's echo.
    Com_PurgeRead(4);
    const std::uint8_t probe = 0x80;
    Com_Write(4, 1, &probe);
    // Reads at most one byte, within the same limit as the AT wait.
    const auto back = simtest::ReadBytes(4, 1, 1500);
    if (GetParam().echoesProbe) {
        ASSERT_EQ(1u, back.size());
        EXPECT_EQ(0x80, back[0]);
    } else {
        EXPECT_TRUE(back.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, ProgrammingModeProbe,
                         ::testing::Values(ProbeCase{"trx-upgrade", true}, ProbeCase{"atmega-upgrade", false}),
                         [](const ::testing::TestParamInfo<ProbeCase>& p) {
                             return Identifier(p.param.scenario);
                         });

} // namespace
