// Every simulator scenario scanned as the dialog starts a scan: classification, records, the
// run log's lines and the errors shown.
#include "discovery/HandsetInventory.h"

#include "discovery/Handset.h"
#include "platform/StringTable.h"
#include "resources/StringIds.h"
#include "tests/discovery/InProcessSim.h"
#include "tests/discovery/RecordingInventoryInterface.h"
#include "tests/runlog/RunLogFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/Clock.h"
#include <optional>

using testing_support::InProcessSim;
using testing_support::RecordingInventoryInterface;
using testing_support::ScopedRunLog;

namespace {

// One expected handset record. Port 0 stands for a DFU record, which has no serial port. The
// fields are compared one by one with the inventory's records, in order.
struct Expected {
    int type;
    int port;
    int mode;
};

// One row per simulator scenario. An empty completed means the scan must end with an error and
// must never call ScanComplete. errors holds pairs of string-table ids (message, reason), which
// are turned into text before the comparison.
struct ScenarioCase {
    const char* scenario;
    std::optional<int> completed; // handsets reported by ScanComplete; none after an error
    std::vector<Expected> records;
    std::vector<std::string> logged; // in this order
    std::vector<std::pair<unsigned, unsigned>> errors = {};
};

// The firmware and hardware lines that the outdated scenarios log, shared by several rows below.
const char kOutdatedFw[] = "F/w: C:RU16005 App:9876_1 Atm:9410 Trx:DB16004 Loa:FFFC";
const char kHw[] = "H/w: App:REVH Trx:RAW1b.02";

// Each row lists only the lines that set its scenario apart. For example, phone-keys checks only
// its firmware line, and the rest of the log is left unchecked.
const ScenarioCase kScenarios[] = {
    {"phone-outdated", 1, {{HANDSET_TYPE_CURRENT, 4, MODE_PHONE}},
     {"0 DFU-able device(s) found", "Scanning COM ports", "1 serial port devices found",
      "Attempt 1 to communicate with handset on COM4", "COM4 open", "Manufacturer: Tessary", "Model: 4862P",
      "Found handset, details: ", "Type:4 Port:4 Mode:0", kOutdatedFw, kHw, "bars:4 chg:0", "Added handset.",
      "CloseComms 4"}},
    {"phone-current", 1, {{HANDSET_TYPE_CURRENT, 4, MODE_PHONE}},
     {"Type:4 Port:4 Mode:0", "F/w: C:RU17002 App:9999_3 Atm:9580 Trx:DB17001 Loa:FFFE", kHw, "bars:4 chg:0"}},
    {"phone-keys", 1, {{HANDSET_TYPE_CURRENT, 4, MODE_PHONE}},
     {"F/w: C:RU17001 App:9999_3 Atm:9580 Trx:DB17001 Loa:FFFE"}},
    {"phone-trx", 1, {{HANDSET_TYPE_CURRENT, 4, MODE_PHONE}},
     {"F/w: C:RU17002 App:9999_3 Atm:9580 Trx:DB16004 Loa:FFFE"}},
    {"on-battery", 1, {{HANDSET_TYPE_CURRENT, 4, MODE_PHONE}}, {kOutdatedFw, "bars:3 chg:1"}},
    {"low-battery", 1, {{HANDSET_TYPE_CURRENT, 4, MODE_PHONE}}, {kOutdatedFw, "bars:1 chg:1"}},
    {"charger-unknown", 1, {{HANDSET_TYPE_CURRENT, 4, MODE_PHONE}}, {kOutdatedFw, "bars:4 chg:2"}},
    {"ptt", 1, {{HANDSET_TYPE_CURRENT, 4, MODE_PTT}}, {"Type:4 Port:4 Mode:1", kOutdatedFw, "Added handset."}},
    {"lua", 1, {{HANDSET_TYPE_CURRENT, 4, MODE_LUA}},
     {"Manufacturer: ", "Found handset, details: ", "Type:4 Port:4 Mode:3", "Added LUA handset"}},
    {"quill", 1, {{HANDSET_TYPE_QUILL, 4, MODE_PHONE}},
     {"Send [4]: ATI3\r", "Type:0 Port:4 Mode:0", "Added Quill handset."}},
    {"unknown-model", 1, {{HANDSET_TYPE_UNKNOWN, 4, MODE_PHONE}},
     {"Type:5 Port:4 Mode:0", "Added handset of unknown type."}},
    {"dfu", 1, {{HANDSET_TYPE_UNKNOWN, 0, MODE_DFU}},
     {"1 DFU-able device(s) found", "Found handset, details: ", "Type:5 Port:0 Mode:2", "Added dfu handset",
      "Scanning COM ports", "0 serial port devices found"}},
    {"trx-upgrade", 1, {{HANDSET_TYPE_UNKNOWN, 4, MODE_TRX_UPGRADE}},
     {"SendReceive result: AT_RESULT_TIMEOUT", "Type:5 Port:4 Mode:4",
      "Added handset of unknown type in TRX upgrade mode"}},
    {"trx-upgrade-at", 1, {{HANDSET_TYPE_UNKNOWN, 4, MODE_TRX_UPGRADE}},
     {"Send [4]: AT+CGMM\r", "SendReceive result: AT_RESULT_ERROR", "Type:5 Port:4 Mode:4",
      "Added handset of unknown type in TRX upgrade mode"}},
    {"atmega-upgrade", 1, {{HANDSET_TYPE_UNKNOWN, 4, MODE_ATMEGA_UPGRADE}},
     {"zarncmd_start OK", "zarncmd_reboot and retry ping", "Type:5 Port:4 Mode:5",
      "Added handset of unknown type in Atmega upgrade mode"}},
    {"echo-n", std::nullopt, {}, {"Echoing N to all characters"}, {{IDS_RECONNECT_HANDSET, IDS_REASON_CANNOT_LOCATE}}},
    {"two-handsets", std::nullopt, {}, {"2 serial port devices found", "Too many handsets"},
     {{IDS_TOO_MANY_HANDSETS, IDS_REASON_NON_SUPPORTED}}},
    {"wrong-pid", std::nullopt, {}, {"0 serial port devices found", "Wrong PID > 0"},
     {{IDS_UNSUPPORTED_HARDWARE, IDS_REASON_NON_SUPPORTED}}},
    {"foreign-dfu", std::nullopt, {}, {"1 DFU-able device(s) found", "Wrong VID > 0"},
     {{IDS_DISCONNECT_DEVICES, IDS_REASON_NON_SUPPORTED}}},
    {"none", 0, {}, {"0 DFU-able device(s) found", "0 serial port devices found"}},
};

// Turns a string-table id into its text. The errors are compared as text, so an id that loads the
// wrong text fails here even though the id itself is right.
std::wstring Text(unsigned id)
{
    std::wstring text;
    platform::LoadString(id, text);
    return text;
}

class ScenarioTable : public ::testing::TestWithParam<ScenarioCase> {};

// WaitForEnumeration runs before any check, so every report the scan makes is in the recorder by
// the time the getters read it.
TEST_P(ScenarioTable, scan_of_the_simulated_pc)
{
    const ScenarioCase& c = GetParam();
    ScopedRunLog log;
    InProcessSim sim(c.scenario);
    RecordingInventoryInterface dialog;
    CHandsetInventory inventory;
    inventory.StartEnumeration(&dialog);
    inventory.WaitForEnumeration();

    std::vector<std::pair<std::wstring, std::wstring>> errors;
    for (const auto& [message, reason] : c.errors)
        errors.push_back({Text(message), Text(reason)});
    // The whole vectors are compared, so an extra error, a missing one or a different order all
    // fail.
    EXPECT_EQ(dialog.Errors(), errors);
    if (c.completed) {
        // Exactly one ScanComplete is allowed, and it must carry the expected count; a second call
        // would fail this check.
        EXPECT_EQ(dialog.Completes(), std::vector<int>{*c.completed});
    } else {
        EXPECT_TRUE(dialog.Completes().empty());
    }
    const auto handsets = inventory.Handsets();
    // ASSERT ends the test when the counts differ, so the indexed loop below never reads past the
    // end of either vector.
    ASSERT_EQ(handsets.size(), c.records.size());
    for (std::size_t i = 0; i < handsets.size(); ++i) {
        EXPECT_EQ(handsets[i]->m_nType, c.records[i].type);
        EXPECT_EQ(handsets[i]->m_nPort, c.records[i].port);
        EXPECT_EQ(handsets[i]->m_nMode.load(), c.records[i].mode);
        // DFU records (port 0) carry no serial instance id. Every other record must contain 7A3C,
        // as the simulated port ids do (VID_7A3C).
        if (c.records[i].port != 0) {
            EXPECT_NE(std::string(handsets[i]->m_szInstanceId).find("7A3C"), std::string::npos);
        }
    }
    const auto texts = log.Texts();
    auto at = texts.begin();
    // The same ordered search as in the recovery tests, but with ASSERT, so the first missing line
    // ends the test.
    for (const std::string& line : c.logged) {
        at = std::find(at, texts.end(), line);
        ASSERT_NE(at, texts.end()) << "missing or out of order: " << line;
        ++at;
    }
}

// Test names come from the scenario names with '-' replaced by '_', because gtest parameter names
// may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Scenarios, ScenarioTable, ::testing::ValuesIn(kScenarios), [](const auto& p) {
    std::string name = p.param.scenario;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
});

} // namespace

namespace {

// A named set of simulator fault options, given as key/value pairs and passed as InProcessSim's
// third argument, on top of the phone-outdated scenario.
struct NoisyCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> faults;
};

class NoisyLineTable : public ::testing::TestWithParam<NoisyCase> {};

// Whatever the line does to the bytes, the scan ends (with a record, with none, or with an
// error) within the time-outs it is built from: three attempts of three commands, the
// queries of one handset, probes, the relay start and the waits between.
TEST_P(NoisyLineTable, scan_over_a_damaged_line_ends_within_its_time_outs)
{
    ScopedRunLog log;
    InProcessSim sim("phone-outdated", {}, GetParam().faults);
    RecordingInventoryInterface dialog;
    CHandsetInventory inventory;
    const std::uint64_t start = platform::NowMs();
    inventory.StartEnumeration(&dialog);
    inventory.WaitForEnumeration();
    const std::uint64_t took = platform::NowMs() - start;
    // Exactly one outcome must be reported: either a completion or an error, never both and never
    // neither.
    EXPECT_EQ(dialog.Completes().size() + dialog.Errors().size(), 1u);
    // The bound is 600000 ms, measured with platform::NowMs around the whole scan.
    EXPECT_LT(took, 600000u);
    for (CHandset* h : inventory.Handsets()) {
        // Even after garbled replies, the stored strings must end inside their buffers, shorter
        // than kVersionSize and kInstanceIdSize.
        EXPECT_LT(std::strlen(h->m_szTrxFwVersion), CHandset::kVersionSize);
        EXPECT_LT(std::strlen(h->m_szInstanceId), CHandset::kInstanceIdSize);
    }
}

// The seed makes the random damage the same on every run, so a failure can be reproduced.
const NoisyCase kNoisy[] = {
    {"corrupted_bytes", {{"line-corrupt", "0.05"}, {"seed", "7"}}},
    {"lost_bytes", {{"line-lose", "0.05"}, {"seed", "11"}}},
    {"silent_interpreter", {{"at-silent", "1"}}},
    {"silent_interpreter_and_relay", {{"at-silent", "1"}, {"relay-silent", "1"}}},
};

INSTANTIATE_TEST_SUITE_P(Faults, NoisyLineTable, ::testing::ValuesIn(kNoisy),
                         [](const auto& p) { return std::string(p.param.name); });

} // namespace
