// The AT session against a scripted handset on a pseudo-terminal.
#include "discovery/AtSession.h"

#include "discovery/Handset.h"
#include "platform/Clock.h"
#include "tests/discovery/PtyPeer.h"
#include "tests/runlog/RunLogFixture.h"
#include "trelink/include/trelink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

using testing_support::PtyPeer;
using testing_support::ScopedRunLog;

namespace {

// Every test uses this port number. It appears as "[61]" in the expected log texts.
constexpr int kCom = 61;

// Each test closes the port it used, whatever happened.
class AtSessionTest : public ::testing::Test {
protected:
    // Runs after the test body's locals, the PtyPeer included, are already destroyed.
    void TearDown() override { Com_Close(kCom); }
};

// One SendReceive case: the command, the raw bytes the peer sends back, and the expected result
// code and text left in the reply buffer.
struct ExchangeCase {
    const char* name;
    const char* command;
    std::string answer; // sent back for the command (echo included when wanted)
    int result;
    std::string reply;
};

class ExchangeTable : public AtSessionTest, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(ExchangeTable, send_receive_sorts_the_answer)
{
    ScopedRunLog log;
    const ExchangeCase& c = GetParam();
    // The peer sends the same answer for whatever line it receives.
    PtyPeer peer(kCom, [&](const std::string&) { return c.answer; });
    ASSERT_TRUE(peer.Ok());
    ASSERT_EQ(Com_Open(kCom, kAtBaudRate), 1);
    char reply[kAtLineSize];
    // The buffer is zeroed so the comparison sees only what SendReceive wrote.
    std::memset(reply, 0, sizeof reply);
    const std::uint64_t start = platform::NowMs();
    EXPECT_EQ(SendReceive(kCom, c.command, reply, 10000), c.result);
    // The deadline is checked between one-byte reads: at most one read time-out beyond it.
    EXPECT_LT(platform::NowMs() - start, 10000u + 6000u);
    EXPECT_EQ(std::string(reply), c.reply);
    EXPECT_LT(std::strlen(reply), kAtLineSize);
    // Maps the expected result code to the exact log text SendReceive writes for it.
    const char* outcome = c.result == AT_RESULT_OK      ? "SendReceive result: AT_RESULT_OK"
                          : c.result == AT_RESULT_ERROR ? "SendReceive result: AT_RESULT_ERROR"
                                                        : "SendReceive result: AT_RESULT_TIMEOUT";
    EXPECT_TRUE(log.Contains(outcome));
    // The sent command appears in the log with its trailing CR.
    EXPECT_TRUE(log.Contains(std::string("Send [") + std::to_string(kCom) + "]: " + c.command));
}

// Values step by 37 modulo 256, and 37 is odd, so every byte value comes up in each 256 steps and
// NUL bytes occur. CR and LF are removed, so the whole noise stays on one line.
std::string Noise()
{
    std::string noise;
    for (int i = 0; i < 1500; ++i) {
        const char b = static_cast<char>((i * 37 + 11) & 0xFF);
        if (b != '\r' && b != '\n')
            noise.push_back(b);
    }
    return noise;
}

// What a reply buffer shows of the noise line: its first 999 bytes, as a text up to the
// first NUL byte among them.
std::string NoiseAsReply()
{
    const std::string kept = Noise().substr(0, kAtLineSize - 1);
    // When the kept part has no NUL, find gives npos and substr keeps all 999 bytes.
    return kept.substr(0, kept.find('\0'));
}

// Rules these cases pin down: OK is final in any case, but lower-case "error" is not. The echo is
// matched whatever its case, and only the first information line is kept. A line is cut to 999
// characters. In the 'B' case the "OK" lies past the cut, so it is never seen as a final result.
const ExchangeCase kExchanges[] = {
    {"echo_information_and_ok", "AT+CBC\r", "AT+CBC\r\r\n+CBC: 0,5,1\r\n\r\nOK\r\n", AT_RESULT_OK, "+CBC: 0,5,1"},
    {"lower_case_ok_is_final", "AT\r", "AT\r\r\nok\r\n", AT_RESULT_OK, ""},
    {"cme_error_is_final", "AT+CGMM\r", "AT+CGMM\r\r\n+CME ERROR: 3\r\n", AT_RESULT_ERROR, ""},
    {"lower_case_echo_is_still_the_echo", "AT+CBC\r", "at+cbc\r\r\n+CBC: 1,2,3\r\nOK\r\n", AT_RESULT_OK,
     "+CBC: 1,2,3"},
    {"only_the_first_information_line_is_kept", "AT+CGMI\r", "AT+CGMI\r\r\nfirst\r\nsecond\r\nOK\r\n",
     AT_RESULT_OK, "first"},
    {"missing_final_result_times_out", "AT+CGMI\r", "\r\nTessary\r\n", AT_RESULT_TIMEOUT, "Tessary"},
    {"lower_case_error_is_no_final_result", "AT+X\r", "\r\nerror\r\n", AT_RESULT_TIMEOUT, "error"},
    {"silence_times_out", "AT\r", "", AT_RESULT_TIMEOUT, ""},
    {"over_long_line_keeps_its_first_999_characters", "AT+CGMM\r",
     "\r\n" + std::string(1500, 'A') + "\r\nOK\r\n", AT_RESULT_OK, std::string(999, 'A')},
    {"tail_of_an_over_long_line_is_not_a_final_result", "AT+CGMM\r",
     "\r\n" + std::string(999, 'B') + "OK\r\n", AT_RESULT_TIMEOUT, std::string(999, 'B')},
    {"binary_noise_then_ok", "AT\r", "\r\n" + Noise() + "\r\nOK\r\n", AT_RESULT_OK, NoiseAsReply()},
};

// Each case's name becomes its test name.
INSTANTIATE_TEST_SUITE_P(SendReceive, ExchangeTable, ::testing::ValuesIn(kExchanges),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(AtSessionTest, endless_babble_without_line_end_ends_at_the_deadline)
{
    ScopedRunLog log;
    PtyPeer peer(kCom, [](const std::string&) { return std::string(); });
    ASSERT_TRUE(peer.Ok());
    // The peer keeps sending bytes with no CR or LF, so no line ever completes, and the "OK"
    // inside it is never taken as a final result.
    peer.Babble("\x01\x02\x80OK");
    ASSERT_EQ(Com_Open(kCom, kAtBaudRate), 1);
    char reply[kAtLineSize] = {};
    const std::uint64_t start = platform::NowMs();
    EXPECT_EQ(SendReceive(kCom, "AT\r", reply, 3000), AT_RESULT_TIMEOUT);
    EXPECT_LT(platform::NowMs() - start, 3000u + 6000u);
    // The partial line is left in the reply, non-empty and still shorter than the buffer.
    EXPECT_GT(std::strlen(reply), 0u);
    EXPECT_LT(std::strlen(reply), kAtLineSize);
}

// A handset with a table of answers: command (without CR) -> answer lines after the echo.
PtyPeer::Handler Handset(std::map<std::string, std::string> answers)
{
    // The table is moved into the lambda's capture, so the handler owns it. Each line is echoed,
    // followed by the table's answer or "ERROR" for an unknown command.
    return [answers = std::move(answers)](const std::string& line) {
        auto it = answers.find(line);
        return line + "\r\r\n" + (it != answers.end() ? it->second : std::string("ERROR\r\n"));
    };
}

struct QueryCase {
    const char* name;
    std::map<std::string, std::string> answers;
    // Expected record fields.
    const char* trxFw;
    const char* appFw;
    const char* atmegaFw;
    const char* combined;
    const char* loader;
    const char* appHw;
    const char* trxHw;
    int bars;
    int charger;
    int mode;
};

class QueryTable : public AtSessionTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(QueryTable, query_fills_the_record)
{
    ScopedRunLog log;
    const QueryCase& c = GetParam();
    PtyPeer peer(kCom, Handset(c.answers));
    ASSERT_TRUE(peer.Ok());
    ASSERT_EQ(Com_Open(kCom, kAtBaudRate), 1);
    // QueryHandset sends its queries one after another on the already open port and fills a fresh
    // record from the answers.
    std::unique_ptr<CHandset> h = QueryHandset("USB\\VID_7A3C&PID_5054\\Q", HANDSET_TYPE_CURRENT, kCom);
    ASSERT_TRUE(h);
    EXPECT_STREQ(h->m_szTrxFwVersion, c.trxFw);
    EXPECT_STREQ(h->m_szAppFwVersion, c.appFw);
    EXPECT_STREQ(h->m_szAtmegaFwVersion, c.atmegaFw);
    EXPECT_STREQ(h->m_szCombinedVersion, c.combined);
    EXPECT_STREQ(h->m_szLoaderVersion, c.loader);
    EXPECT_STREQ(h->m_szAppHwVersion, c.appHw);
    EXPECT_STREQ(h->m_szTrxHwVersion, c.trxHw);
    EXPECT_EQ(h->m_nBars, c.bars);
    EXPECT_EQ(h->m_nCharger, c.charger);
    EXPECT_EQ(h->m_nMode.load(), c.mode);
    EXPECT_EQ(h->m_nType, HANDSET_TYPE_CURRENT);
    EXPECT_EQ(h->m_nPort, kCom);
    EXPECT_STREQ(h->m_szInstanceId, "USB\\VID_7A3C&PID_5054\\Q");
    // The peer records the commands without CR; the exact order of these nine queries is part of
    // what is checked.
    EXPECT_EQ(peer.Lines(), (std::vector<std::string>{"AT+FWVER=3", "AT+FWVER=1", "AT+FWVER=2", "AT+FWVER=4",
                                                       "AT+LFWVER", "AT+HWVER=1", "AT+HWVER=3", "AT+CBC",
                                                       "AT+MODE?"}));
}

// Every query is answered. AT+HWVER=3 answers "HW RAW1b.02" and the record gets "RAW1b.02", so the
// text from RAW on is kept, while a reply without RAW is kept whole.
const std::map<std::string, std::string> kFull = {
    {"AT+FWVER=3", "DB17001\r\nOK\r\n"}, {"AT+FWVER=1", "9999_3\r\nOK\r\n"},
    {"AT+FWVER=2", "9580\r\nOK\r\n"},    {"AT+FWVER=4", "RU17002\r\nOK\r\n"},
    {"AT+LFWVER", "FFFE\r\nOK\r\n"},     {"AT+HWVER=1", "REVH\r\nOK\r\n"},
    {"AT+HWVER=3", "HW RAW1b.02\r\nOK\r\n"}, {"AT+CBC", "+CBC: 0,5,1\r\nOK\r\n"},
    {"AT+MODE?", "+MODE: 1\r\nOK\r\n"},
};

// Takes base by value, so the shared table stays unchanged and each case gets its own copy with
// one answer replaced.
std::map<std::string, std::string> With(std::map<std::string, std::string> base, const std::string& command,
                                        const std::string& answer)
{
    base[command] = answer;
    return base;
}

// Worked values: "+CBC: 0,5,1" gives 5 bars and a connected charger, "0,1,3" gives 1 bar on
// battery, "0,4,7" gives 4 bars with the charger unknown, and unparsable text keeps 2 bars and
// unknown. "+MODE: 1" is phone mode, while 0 and 2 are push-to-talk. When every query gets ERROR,
// each version falls back to "xxx", while an answer that is empty stays "".
const QueryCase kQueries[] = {
    {"answered_handset", kFull, "DB17001", "9999_3", "9580", "RU17002", "FFFE", "REVH", "RAW1b.02", 5,
     CHARGER_CONNECTED, MODE_PHONE},
    {"nothing_answered_gives_the_fallbacks", {}, "xxx", "xxx", "xxx", "xxx", "xxx", "REVG", "RAW0a.01", 2,
     CHARGER_UNKNOWN, MODE_PHONE},
    {"hardware_reply_without_raw_is_kept_whole", With(kFull, "AT+HWVER=3", "ZX9\r\nOK\r\n"), "DB17001", "9999_3",
     "9580", "RU17002", "FFFE", "REVH", "ZX9", 5, CHARGER_CONNECTED, MODE_PHONE},
    {"mode_two_is_push_to_talk", With(kFull, "AT+MODE?", "+MODE: 2\r\nOK\r\n"), "DB17001", "9999_3", "9580",
     "RU17002", "FFFE", "REVH", "RAW1b.02", 5, CHARGER_CONNECTED, MODE_PTT},
    {"mode_zero_is_push_to_talk", With(kFull, "AT+MODE?", "+MODE: 0\r\nOK\r\n"), "DB17001", "9999_3", "9580",
     "RU17002", "FFFE", "REVH", "RAW1b.02", 5, CHARGER_CONNECTED, MODE_PTT},
    {"on_battery", With(kFull, "AT+CBC", "+CBC: 0,1,3\r\nOK\r\n"), "DB17001", "9999_3", "9580", "RU17002",
     "FFFE", "REVH", "RAW1b.02", 1, CHARGER_ON_BATTERY, MODE_PHONE},
    {"unknown_charger_source", With(kFull, "AT+CBC", "+CBC: 0,4,7\r\nOK\r\n"), "DB17001", "9999_3", "9580",
     "RU17002", "FFFE", "REVH", "RAW1b.02", 4, CHARGER_UNKNOWN, MODE_PHONE},
    {"unparsable_battery_keeps_defaults", With(kFull, "AT+CBC", "+CBC: full\r\nOK\r\n"), "DB17001", "9999_3",
     "9580", "RU17002", "FFFE", "REVH", "RAW1b.02", 2, CHARGER_UNKNOWN, MODE_PHONE},
    {"over_long_version_is_cut_to_its_field", With(kFull, "AT+FWVER=1", std::string(900, 'V') + "\r\nOK\r\n"),
     "DB17001", "VVVVVVVVVVVVVVVVVVVVVVVVVVVVVVV", "9580", "RU17002", "FFFE", "REVH", "RAW1b.02", 5,
     CHARGER_CONNECTED, MODE_PHONE},
    {"answered_but_empty_stays_empty", With(kFull, "AT+LFWVER", "OK\r\n"), "DB17001", "9999_3", "9580",
     "RU17002", "", "REVH", "RAW1b.02", 5, CHARGER_CONNECTED, MODE_PHONE},
};

INSTANTIATE_TEST_SUITE_P(QueryHandset, QueryTable, ::testing::ValuesIn(kQueries),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(AtSessionTest, open_comms_on_a_silent_port_makes_three_attempts_with_a_reboot_after_the_second)
{
    ScopedRunLog log;
    PtyPeer peer(kCom, [](const std::string&) { return std::string(); });
    ASSERT_TRUE(peer.Ok());
    const char* id = "USB\\VID_7A3C&PID_5054\\SILENT";
    // OpenComms returns 0 once all three attempts go unanswered.
    EXPECT_EQ(OpenComms(kCom, id), 0);
    // Not a device the device-setup service knows: each restart fails.
    const std::vector<std::string> expected = {
        "OpenComms(61, USB\\VID_7A3C&PID_5054\\SILENT)", "Send [61]: ATE1V1Q0\r",
        "SendReceive result: AT_RESULT_TIMEOUT", "RestartCOM failed",
        "Send [61]: ATE1V1Q0\r", "SendReceive result: AT_RESULT_TIMEOUT", "ZarnCmd Reboot failed",
        "Send [61]: ATE1V1Q0\r", "SendReceive result: AT_RESULT_TIMEOUT", "RestartCOM failed",
        "OpenComms failed"};
    const auto texts = log.Texts();
    auto at = texts.begin();
    for (const std::string& line : expected) {
        at = std::find(at, texts.end(), line);
        ASSERT_NE(at, texts.end()) << "missing or out of order: " << line;
        ++at;
    }
    // Exactly three attempts, with no fourth.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), std::string("Send [61]: ATE1V1Q0\r")), 3);
    const auto received = peer.Lines();
    EXPECT_EQ(std::count(received.begin(), received.end(), std::string("ATE1V1Q0")), 3);
    // The port is left closed.
    EXPECT_EQ(Com_Open(kCom, kAtBaudRate), 1);
}

TEST_F(AtSessionTest, open_comms_accepts_an_error_answer_and_leaves_the_port_open)
{
    ScopedRunLog log;
    // An ERROR answer still shows the handset is talking, so it is enough for OpenComms.
    PtyPeer peer(kCom, [](const std::string& line) { return line + "\r\r\nERROR\r\n"; });
    ASSERT_TRUE(peer.Ok());
    EXPECT_EQ(OpenComms(kCom, "USB\\VID_7A3C&PID_5054\\E"), 1);
    EXPECT_TRUE(log.Contains("OpenComms succeeded"));
    // Com_Open returns 0 while OpenComms still holds the port.
    EXPECT_EQ(Com_Open(kCom, kAtBaudRate), 0); // still open
    // CloseComms releases the port and logs its number.
    CloseComms(kCom);
    EXPECT_TRUE(log.Contains("CloseComms 61"));
}

} // namespace
