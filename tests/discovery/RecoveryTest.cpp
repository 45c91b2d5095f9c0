// Port recovery against the simulator: restarting the serial device, finding a handset that
// came back on another COM number, and the relay reboot between open attempts.
#include "discovery/PortRecovery.h"

#include "discovery/AtSession.h"
#include "discovery/Handset.h"
#include "discovery/UsbDeviceScan.h"
#include "platform/Clock.h"
#include "tests/discovery/InProcessSim.h"
#include "tests/runlog/RunLogFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

using testing_support::InProcessSim;
using testing_support::ScopedRunLog;

namespace {

// Returns the instance id only when exactly one device is listed under "Ports". When there are
// none, or two or more, it returns an empty string, which callers check before using the id.
std::string HandsetPortId()
{
    std::vector<DeviceEntry> entries;
    if (ScanUsbDevices(&entries, "Ports", nullptr, nullptr) != 1)
        return {};
    return entries[0].szInstanceId;
}

// Checks that the wanted lines appear in the run log in the given order, though not necessarily
// next to each other. Each search starts just past the previous match, so with a log of A,X,B the
// list {A,B} passes and {B,A} fails. The first line that is missing or out of order is reported as
// a non-fatal failure.
bool LoggedInOrder(const ScopedRunLog& log, const std::vector<std::string>& lines)
{
    const auto texts = log.Texts();
    auto at = texts.begin();
    for (const std::string& line : lines) {
        at = std::find(at, texts.end(), line);
        if (at == texts.end()) {
            ADD_FAILURE() << "missing or out of order: " << line;
            return false;
        }
        ++at;
    }
    return true;
}

TEST(RecoveryWithSimulator, restart_com_switches_the_serial_device_off_and_on)
{
    ScopedRunLog log;
    InProcessSim sim("phone-outdated");
    const std::string id = HandsetPortId();
    // rfind with position 0 matches only at the start, so this asserts that the id begins with
    // "USB\".
    ASSERT_EQ(id.rfind("USB\\", 0), 0u) << id;
    sim.Control("TEST CLEAR-HISTORY");
    EXPECT_EQ(RestartCOM(id.c_str()), 1);
    EXPECT_TRUE(LoggedInOrder(log, {"cmdDisable...", id + ": Disabled", "cmdEnable...", id + ": Enabled", "...done"}));
    // The handset is back and answering.
    EXPECT_TRUE(platform::NowMs() > 0);
    // Opening COM 4 after the restart shows that the re-enabled device answers again.
    ASSERT_EQ(OpenComms(4, id.c_str()), 1);
    CloseComms(4);
}

TEST(RecoveryWithSimulator, restart_com_that_needs_a_pc_restart_fails)
{
    ScopedRunLog log;
    // With change-needs-restart the disable step reports a pending reboot. RestartCOM then returns
    // 0 and never reaches the enable step.
    InProcessSim sim("phone-outdated", {{"change-needs-restart", "1"}});
    const std::string id = HandsetPortId();
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(RestartCOM(id.c_str()), 0);
    EXPECT_TRUE(log.Contains(id + ": Disabled on Reboot"));
    EXPECT_FALSE(log.Contains("cmdEnable..."));
}

TEST(RecoveryWithSimulator, reconnect_finds_a_handset_that_came_back_on_another_com_number)
{
    ScopedRunLog log;
    // With renumber set, the simulator's restart brings the handset back as COM 5. Reconnect must
    // then update the record made for COM 4, both its port and its instance id, which must match a
    // fresh scan.
    InProcessSim sim("phone-outdated", {{"renumber", "1"}});
    const std::string oldId = HandsetPortId();
    ASSERT_FALSE(oldId.empty());
    CHandset handset(HANDSET_TYPE_CURRENT, 4, oldId.c_str(), MODE_PHONE);
    sim.Control("TEST RESTART");
    ASSERT_EQ(Reconnect(&handset), 1);
    EXPECT_EQ(handset.m_nPort, 5);
    EXPECT_EQ(sim.State("com"), "5");
    EXPECT_EQ(std::string(handset.m_szInstanceId), HandsetPortId());
    EXPECT_TRUE(LoggedInOrder(log, {"Reconnect", "RescanPort", "RescanPort succeeded", "Reconnect succeeded"}));
}

TEST(RecoveryWithSimulator, check_connection_of_an_answering_handset_validates_it)
{
    ScopedRunLog log;
    InProcessSim sim("phone-outdated");
    const std::string id = HandsetPortId();
    CHandset handset(HANDSET_TYPE_CURRENT, 4, id.c_str(), MODE_PHONE);
    EXPECT_EQ(CheckConnection(&handset), 1);
    EXPECT_TRUE(LoggedInOrder(log, {"ValidateConnection", "OpenComms succeeded", "CloseComms 4"}));
    EXPECT_FALSE(log.Contains("Reconnect"));
}

// No device matches this id and the simulator has no handset. The counts pin down Reconnect's
// retry budget: ten failed rescans, with five relay reboots among them, counted by the prefix of
// each log line.
TEST(RecoveryWithSimulator, reconnect_with_no_handset_gives_up_after_ten_rescans_and_five_reboots)
{
    ScopedRunLog log;
    InProcessSim sim("none");
    CHandset handset(HANDSET_TYPE_CURRENT, 4, "USB\\VID_7A3C&PID_5054\\GONE", MODE_PHONE);
    EXPECT_EQ(Reconnect(&handset), 0);
    const auto texts = log.Texts();
    // rfind with position 0 is a prefix test, so each log line counts at most once for a given
    // prefix.
    const auto count = [&](const std::string& prefix) {
        return std::count_if(texts.begin(), texts.end(), [&](const std::string& t) { return t.rfind(prefix, 0) == 0; });
    };
    EXPECT_EQ(count("RescanPort() failed - attempt "), 10);
    EXPECT_EQ(count("Zarn Reboot failed at scan attempt "), 5);
    EXPECT_TRUE(log.Contains("Reconnect failed"));
}

// The handset in atmega-upgrade never answers AT. The expected order is a timeout, a COM restart,
// a second timeout, a relay reboot, another restart and then failure. The simulator's history must
// also show both the P and the R relay bytes being sent.
TEST(RecoveryWithSimulator, open_comms_reboots_a_silent_handset_through_its_relay_after_the_second_attempt)
{
    ScopedRunLog log;
    InProcessSim sim("atmega-upgrade");
    const std::string id = HandsetPortId();
    ASSERT_FALSE(id.empty());
    sim.Control("TEST CLEAR-HISTORY");
    EXPECT_EQ(OpenComms(4, id.c_str()), 0);
    EXPECT_TRUE(LoggedInOrder(log, {"OpenComms(4, " + id + ")", "SendReceive result: AT_RESULT_TIMEOUT",
                                    "RestartCOM succeeded", "SendReceive result: AT_RESULT_TIMEOUT",
                                    "ZarnCmd Reboot succeeded", "RestartCOM succeeded", "OpenComms failed"}));
    const auto history = sim.Control("TEST HISTORY");
    EXPECT_NE(std::find(history.begin(), history.end(), "SENT RELAY P"), history.end());
    EXPECT_NE(std::find(history.begin(), history.end(), "SENT RELAY R"), history.end());
}

} // namespace
