// Scans against a scripted handset on a pseudo-terminal, with the device-setup service and
// the DFU transport reporting what each case plugs in.
#include "discovery/HandsetInventory.h"

#include "discovery/Handset.h"
#include "platform/Clock.h"
#include "platform/StringTable.h"
#include "resources/StringIds.h"
#include "tests/discovery/FakeDeviceSetup.h"
#include "tests/discovery/FakeDfuTransport.h"
#include "tests/discovery/PtyPeer.h"
#include "tests/discovery/RecordingInventoryInterface.h"
#include "tests/runlog/RunLogFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>

using testing_support::PtyPeer;
using testing_support::RecordingInventoryInterface;
using testing_support::ScopedFakeDeviceSetup;
using testing_support::ScopedFakeDfuTransport;
using testing_support::ScopedRunLog;

namespace {

// Matches "COM61" in kHandsetPort and the port expected in records and in log lines such as
// "CloseComms 61".
constexpr int kCom = 61;
// Every expected record with a non-zero port must carry this instance id.
const char kPortId[] = "USB\\VID_7A3C&PID_5054\\T1";
const platform::PresentDevice kHandsetPort{kPortId, "COM61"};
// kOnBoardPort and kRootHub are present in several cases that still expect no handset, so the scan
// must pass over them.
const platform::PresentDevice kOnBoardPort{"ACPI\\PNP0501\\1", "COM1"};
const platform::PresentDevice kRootHub{"USB\\VID_1D6B&PID_0002\\usb1", ""};
const platform::PresentDevice kDfuHandset{"USB\\VID_7A3C&PID_54DF\\D1", ""};
// Vendor and product match kDfuHandset's instance id; kForeignDfu carries a different vendor.
const dfu::DeviceInfo kDfuFunction{"usb-1-2", 0x7A3C, 0x54DF, 0};
const dfu::DeviceInfo kForeignDfu{"usb-1-3", 0x0A12, 0xFFFF, 0};

// None means no pseudo-terminal is opened; Silent and BootLoader both get a handler that answers
// nothing, and BootLoader additionally asks the peer to echo byte 0x80.
enum class Peer { None, Answers, EchoN, Silent, BootLoader };

// Expected handset record, compared in order with inventory.Handsets().
struct Record {
    int type;
    int port;
    int mode;
};

// errors are pairs of string ids (message, reason) compared as loaded text; completed as nullopt
// means no completion may be reported; records is matched index by index.
struct InventoryCase {
    const char* name;
    std::vector<dfu::DeviceInfo> dfu;
    std::vector<platform::PresentDevice> usb;
    std::vector<platform::PresentDevice> ports;
    Peer peer;
    std::map<std::string, std::string> answers; // command without CR -> lines after the echo
    std::vector<std::pair<unsigned, unsigned>> errors;
    std::optional<int> completed;
    std::vector<Record> records;
    std::vector<std::string> logged; // in this order
};

// Replies of a phone-mode handset, keyed by command; cases that differ in one reply derive from it
// with With.
const std::map<std::string, std::string> kPhone = {
    {"ATE1V1Q0", "OK\r\n"},           {"AT+CGMI", "Tessary\r\nOK\r\n"},
    {"AT+CGMM", "4862P\r\nOK\r\n"},   {"AT+FWVER=3", "DB17001\r\nOK\r\n"},
    {"AT+FWVER=1", "9999_3\r\nOK\r\n"}, {"AT+FWVER=2", "9580\r\nOK\r\n"},
    {"AT+FWVER=4", "RU17002\r\nOK\r\n"}, {"AT+LFWVER", "FFFE\r\nOK\r\n"},
    {"AT+HWVER=1", "REVH\r\nOK\r\n"}, {"AT+HWVER=3", "HW RAW1b.02\r\nOK\r\n"},
    {"AT+CBC", "+CBC: 0,5,1\r\nOK\r\n"}, {"AT+MODE?", "+MODE: 1\r\nOK\r\n"},
};

// base is taken by value, so kPhone itself is never changed; the command's answer is inserted or
// replaced.
std::map<std::string, std::string> With(std::map<std::string, std::string> base, const std::string& command,
                                        const std::string& answer)
{
    base[command] = answer;
    return base;
}

const std::vector<platform::PresentDevice> kNoDevices;

// Field order per row: name, DFU functions, "USB" class, "Ports" class, peer, answers, errors,
// completed, records, logged.
const InventoryCase kCases[] = {
    {"nothing_plugged_in", {}, {kRootHub}, {kOnBoardPort}, Peer::None, {}, {}, 0, {},
     {"Scanning for handsets...", "0 DFU-able device(s) found", "Scanning COM ports", "0 serial port devices found"}},
    {"handset_in_dfu_mode_only", {kDfuFunction}, {kRootHub, kDfuHandset}, {kOnBoardPort}, Peer::None, {}, {}, 1,
     {{HANDSET_TYPE_UNKNOWN, 0, MODE_DFU}},
     {"1 DFU-able device(s) found", "iCount: 1, wrong vid 1, wrong pid 0", "Found handset, details: ",
      "Type:5 Port:0 Mode:2", "Added dfu handset", "Scanning COM ports"}},
    {"two_dfu_handsets_show_the_error_and_still_scan_ports", {kDfuFunction, {"usb-1-4", 0x7A3C, 0x54DF, 0}},
     {kRootHub, kDfuHandset, {"USB\\VID_7A3C&PID_54DF\\D2", ""}}, {}, Peer::None, {},
     {{IDS_TOO_MANY_HANDSETS, IDS_REASON_NON_SUPPORTED}}, 0, {},
     {"Too many handsets found", "Scanning COM ports"}},
    {"foreign_dfu_device_among_other_devices", {kForeignDfu}, {kRootHub}, {}, Peer::None, {},
     {{IDS_DISCONNECT_DEVICES, IDS_REASON_NON_SUPPORTED}}, std::nullopt, {}, {"Wrong VID > 0"}},
    {"dfu_device_with_handset_vendor_and_other_product", {kForeignDfu}, {{"USB\\VID_7A3C&PID_1111\\X", ""}}, {},
     Peer::None, {}, {{IDS_UNSUPPORTED_HARDWARE, IDS_REASON_NON_SUPPORTED}}, std::nullopt, {}, {"Wrong PID > 0"}},
    {"serial_function_of_another_product", {}, {}, {{"USB\\VID_7A3C&PID_9999\\X", "COM5"}}, Peer::None, {},
     {{IDS_UNSUPPORTED_HARDWARE, IDS_REASON_NON_SUPPORTED}}, std::nullopt, {}, {"Wrong PID > 0"}},
    {"two_handset_ports", {}, {}, {kHandsetPort, {"USB\\VID_7A3C&PID_5054\\T2", "COM62"}}, Peer::None, {},
     {{IDS_TOO_MANY_HANDSETS, IDS_REASON_NON_SUPPORTED}}, std::nullopt, {}, {"Too many handsets"}},
    {"phone_mode_handset", {}, {}, {kOnBoardPort, kHandsetPort}, Peer::Answers, kPhone, {}, 1,
     {{HANDSET_TYPE_CURRENT, kCom, MODE_PHONE}},
     {"Attempt 1 to communicate with handset on COM61", "Attempt 1 to open COM61", "COM61 open",
      "Manufacturer: Tessary", "Model: 4862P", "Found handset, details: ", "Type:4 Port:61 Mode:0",
      "F/w: C:RU17002 App:9999_3 Atm:9580 Trx:DB17001 Loa:FFFE", "H/w: App:REVH Trx:RAW1b.02", "bars:5 chg:0",
      "Added handset.", "CloseComms 61"}},
    {"lower_case_model", {}, {}, {kHandsetPort}, Peer::Answers, With(kPhone, "AT+CGMM", "4862p\r\nOK\r\n"), {}, 1,
     {{HANDSET_TYPE_CURRENT, kCom, MODE_PHONE}}, {"Model: 4862P", "Added handset."}},
    {"push_to_talk_handset", {}, {}, {kHandsetPort}, Peer::Answers, With(kPhone, "AT+MODE?", "+MODE: 2\r\nOK\r\n"),
     {}, 1, {{HANDSET_TYPE_CURRENT, kCom, MODE_PTT}}, {"Type:4 Port:61 Mode:1", "Added handset."}},
    {"empty_manufacturer_is_lua", {}, {}, {kHandsetPort}, Peer::Answers, With(kPhone, "AT+CGMI", "OK\r\n"), {}, 1,
     {{HANDSET_TYPE_CURRENT, kCom, MODE_LUA}}, {"Manufacturer: ", "Type:4 Port:61 Mode:3", "Added LUA handset"}},
    {"quill_handset", {}, {}, {kHandsetPort}, Peer::Answers, With(kPhone, "AT+CGMM", "6204B\r\nOK\r\n"), {}, 1,
     {{HANDSET_TYPE_QUILL, kCom, MODE_PHONE}}, {"Send [61]: ATI3\r", "Added Quill handset."}},
    {"unknown_model", {}, {}, {kHandsetPort}, Peer::Answers, With(kPhone, "AT+CGMM", "9999\r\nOK\r\n"), {}, 1,
     {{HANDSET_TYPE_UNKNOWN, kCom, MODE_PHONE}}, {"Added handset of unknown type."}},
    {"model_refused_is_transceiver_upgrade_mode", {}, {}, {kHandsetPort}, Peer::Answers,
     With(kPhone, "AT+CGMM", "ERROR\r\n"), {}, 1, {{HANDSET_TYPE_UNKNOWN, kCom, MODE_TRX_UPGRADE}},
     {"Added handset of unknown type in TRX upgrade mode"}},
    {"echo_of_n_to_everything", {}, {}, {kHandsetPort}, Peer::EchoN, {},
     {{IDS_RECONNECT_HANDSET, IDS_REASON_CANNOT_LOCATE}}, std::nullopt, {}, {"Echoing N to all characters"}},
    {"boot_loader_echoes_the_probe", {}, {}, {kHandsetPort}, Peer::BootLoader, {}, {}, 1,
     {{HANDSET_TYPE_UNKNOWN, kCom, MODE_TRX_UPGRADE}}, {"Added handset of unknown type in TRX upgrade mode"}},
    {"silent_port_finds_nothing_in_three_attempts", {}, {}, {kHandsetPort}, Peer::Silent, {}, {}, 0, {},
     {"Attempt 1 to communicate with handset on COM61", "zarncmd_start failed",
      "Attempt 2 to communicate with handset on COM61", "zarncmd_start failed",
      "Attempt 3 to communicate with handset on COM61", "zarncmd_start failed"}},
};

// LoadString's result is ignored; the text is whatever LoadString left in the string.
std::wstring Text(unsigned id)
{
    std::wstring text;
    platform::LoadString(id, text);
    return text;
}

class InventoryTable : public ::testing::TestWithParam<InventoryCase> {};

// Builds the reply function the pty peer calls with each line it receives.
PtyPeer::Handler HandlerFor(const InventoryCase& c)
{
    switch (c.peer) {
    case Peer::Answers:
        // Each reply echoes the line, adds "\r\r\n", then the table answer or "ERROR\r\n" for
        // unknown commands; "AT+CGMI" gives "AT+CGMI\r\r\nTessary\r\nOK\r\n".
        return [answers = c.answers](const std::string& line) {
            auto it = answers.find(line);
            return line + "\r\r\n" + (it != answers.end() ? it->second : std::string("ERROR\r\n"));
        };
    case Peer::EchoN:
        // One N per character plus one more, since the line arrives without its CR: "AT+CGMI" (7
        // characters) gets eight Ns and CRLF.
        return [](const std::string& line) { return std::string(line.size() + 1, 'N') + "\r\n"; };
    default:
        return [](const std::string&) { return std::string(); };
    }
}

// One scan per case; the fakes and run log are installed before the scan starts and removed as the
// test ends.
TEST_P(InventoryTable, scan_classifies_what_is_plugged_in)
{
    const InventoryCase& c = GetParam();
    ScopedRunLog log;
    ScopedFakeDeviceSetup setup;
    // Only these two classes get entries, so any other class listed during the scan reports
    // UnknownClass.
    setup->classes["USB"] = c.usb;
    setup->classes["Ports"] = c.ports;
    ScopedFakeDfuTransport dfu(c.dfu);
    std::optional<PtyPeer> peer;
    if (c.peer != Peer::None) {
        // ASSERT stops the case if the pseudo-terminal could not be set up, rather than letting
        // the scan run against nothing.
        peer.emplace(kCom, HandlerFor(c));
        ASSERT_TRUE(peer->Ok());
        if (c.peer == Peer::BootLoader)
            peer->EchoByte(0x80);
    }

    RecordingInventoryInterface dialog;
    CHandsetInventory inventory;
    // The scan runs apart from this thread; WaitForEnumeration must return before any result is
    // checked.
    inventory.StartEnumeration(&dialog);
    inventory.WaitForEnumeration();

    std::vector<std::pair<std::wstring, std::wstring>> errors;
    for (const auto& [message, reason] : c.errors)
        errors.push_back({Text(message), Text(reason)});
    EXPECT_EQ(dialog.Errors(), errors);
    // Every code the dialog received must be 1, however many there were.
    for (int code : dialog.Codes())
        EXPECT_EQ(code, 1);
    // A set count means exactly one completion report with that value.
    if (c.completed) {
        EXPECT_EQ(dialog.Completes(), std::vector<int>{*c.completed});
    } else {
        EXPECT_TRUE(dialog.Completes().empty());
    }
    const auto handsets = inventory.Handsets();
    // ASSERT rather than EXPECT keeps the indexed loop inside both vectors.
    ASSERT_EQ(handsets.size(), c.records.size());
    for (std::size_t i = 0; i < handsets.size(); ++i) {
        EXPECT_EQ(handsets[i]->m_nType, c.records[i].type);
        EXPECT_EQ(handsets[i]->m_nPort, c.records[i].port);
        EXPECT_EQ(handsets[i]->m_nMode.load(), c.records[i].mode);
        // DFU records (port 0) are expected to have an empty instance id.
        EXPECT_STREQ(handsets[i]->m_szInstanceId, c.records[i].port != 0 ? kPortId : "");
    }
    const auto texts = log.Texts();
    auto at = texts.begin();
    // Each search begins just past the previous match, so lines must come in the listed order,
    // while other lines may sit between them.
    for (const std::string& line : c.logged) {
        at = std::find(at, texts.end(), line);
        ASSERT_NE(at, texts.end()) << "missing or out of order: " << line;
        ++at;
    }
    // The port is closed whatever the outcome, so the next scan can open it.
    if (c.peer != Peer::None) {
        EXPECT_NE(std::find(texts.begin(), texts.end(), std::string("CloseComms 61")), texts.end());
    }
}

// The case name becomes the test name suffix, so names must be unique and valid identifiers.
INSTANTIATE_TEST_SUITE_P(Enumerate, InventoryTable, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

// With no DFU functions the USB class is never walked: only the ports scan logs "USB scan", and
// the root hub's instance id is never logged.
TEST(Inventory, dfu_phase_is_skipped_without_dfu_devices)
{
    ScopedRunLog log;
    ScopedFakeDeviceSetup setup;
    setup->classes["USB"] = {kRootHub};
    setup->classes["Ports"] = {};
    ScopedFakeDfuTransport dfu({});
    RecordingInventoryInterface dialog;
    CHandsetInventory inventory;
    inventory.StartEnumeration(&dialog);
    inventory.WaitForEnumeration();
    const auto texts = log.Texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), std::string("USB scan")), 1); // the ports only
    EXPECT_EQ(std::count(texts.begin(), texts.end(), std::string("Inst ID: USB\\VID_1D6B&PID_0002\\usb1")), 0);
}

// TRELINK_COM61 is set to a path that does not exist for the scan only, and unset before the
// checks.
TEST(Inventory, port_that_will_not_open_is_tried_nine_times_with_restarts)
{
    ScopedRunLog log;
    ScopedFakeDeviceSetup setup;
    setup->classes["Ports"] = {{kPortId, "COM61"}};
    ::setenv("TRELINK_COM61", "/nonexistent/tty", 1);
    ScopedFakeDfuTransport dfu({});
    RecordingInventoryInterface dialog;
    CHandsetInventory inventory;
    inventory.StartEnumeration(&dialog);
    inventory.WaitForEnumeration();
    ::unsetenv("TRELINK_COM61");
    const auto texts = log.Texts();
    const auto opens = std::count_if(texts.begin(), texts.end(),
                                     [](const std::string& t) { return t.rfind("Attempt ", 0) == 0 && t.find(" to open COM61") != std::string::npos; });
    // The checks expect nine open attempts on COM61, none of which logs "COM61 open".
    EXPECT_EQ(opens, 9);
    // Each failed attempt is paired with a restart: a DISABLE then an ENABLE of the same id, nine
    // pairs in that order.
    std::vector<std::string> restarts;
    for (int i = 0; i < 9; ++i) {
        restarts.push_back(std::string("DISABLE ") + kPortId);
        restarts.push_back(std::string("ENABLE ") + kPortId);
    }
    EXPECT_EQ(setup->calls, restarts);
    // The scan still completes, reporting zero handsets.
    EXPECT_EQ(dialog.Completes(), std::vector<int>{0});
    std::wstring reconnect;
    ASSERT_TRUE(platform::LoadString(IDS_RECONNECT_HANDSET, reconnect));
    EXPECT_FALSE(log.Contains("COM61 open"));
}

// Without an interface the scan thread is never started, and Enumerate reports -1.
TEST(Inventory, no_interface_means_no_scan)
{
    ScopedRunLog log;
    CHandsetInventory inventory;
    inventory.StartEnumeration(nullptr);
    inventory.WaitForEnumeration();
    EXPECT_FALSE(log.Contains("Beginning Enumeration thread"));
    EXPECT_TRUE(log.Contains("Enumeration thread should have been created"));
    EXPECT_EQ(inventory.Enumerate(), -1);
}

// Handset records handed out by a scan stay usable after a later scan empties the list.
TEST(Inventory, new_scan_empties_the_list_but_keeps_earlier_records_alive)
{
    ScopedRunLog log;
    ScopedFakeDeviceSetup setup;
    setup->classes["USB"] = {kDfuHandset};
    setup->classes["Ports"] = {};
    ScopedFakeDfuTransport dfu({kDfuFunction});
    RecordingInventoryInterface dialog;
    CHandsetInventory inventory;
    inventory.StartEnumeration(&dialog);
    inventory.WaitForEnumeration();
    ASSERT_EQ(inventory.GetCount(), 1u);
    CHandset* first = inventory.GetHandset(0);
    // Only the USB class is emptied; the DFU transport still lists kDfuFunction, and the second
    // scan is expected to find nothing.
    setup->classes["USB"] = {};
    inventory.StartEnumeration(nullptr); // the interface given before is kept
    inventory.WaitForEnumeration();
    EXPECT_EQ(inventory.GetCount(), 0u);
    // Both scans report to the one dialog, so completions accumulate: 1 from the first scan, then
    // 0.
    EXPECT_EQ(dialog.Completes(), (std::vector<int>{1, 0}));
    // The pointer taken after the first scan is still read after GetCount has dropped to 0.
    EXPECT_EQ(first->m_nMode.load(), MODE_DFU); // still a live record
}

} // namespace

namespace {

// Destroying the inventory mid-scan must end the scan quickly and report neither a completion nor
// an error.
TEST(Inventory, going_away_during_a_scan_stops_it_soon_and_reports_nothing)
{
    ScopedRunLog log;
    ScopedFakeDeviceSetup setup;
    setup->classes["USB"] = {};
    setup->classes["Ports"] = {kHandsetPort};
    ScopedFakeDfuTransport dfu({});
    PtyPeer peer(kCom, [](const std::string&) { return std::string(); }); // a silent handset
    ASSERT_TRUE(peer.Ok());
    RecordingInventoryInterface dialog;
    std::uint64_t stopAsked = 0;
    {
        // The inventory's destructor at the end of this block is what stops the scan.
        CHandsetInventory inventory;
        inventory.StartEnumeration(&dialog);
        // Well into the first exchange with the handset.
        while (peer.Lines().empty())
            platform::SleepMs(50);
        // Taken just before the destructor runs, so the elapsed time measures only the stop.
        stopAsked = platform::NowMs();
    }
    // A full scan of a silent handset takes well over a minute; stopping waits for at most
    // the exchange under way.
    EXPECT_LT(platform::NowMs() - stopAsked, 30000u);
    // Nothing may reach the dialog once the inventory is gone.
    EXPECT_TRUE(dialog.Completes().empty());
    EXPECT_TRUE(dialog.Errors().empty());
}

} // namespace
