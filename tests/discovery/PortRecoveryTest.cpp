/*
 * Tests device restart, connection checks and port rescans against the fake device-setup service,
 * checking return values, the DISABLE/ENABLE calls recorded and the run log. A table drives
 * RestartCOM through pairs of disable and enable answers: only Done for both gives 1, and when the
 * disable does not end Done no enable is requested. Separate tests cover rejected instance ids,
 * modes that pass CheckConnection without a port, and RescanPort's bound on the ports it tries.
 */
#include "discovery/PortRecovery.h"

#include "discovery/Handset.h"
#include "tests/discovery/FakeDeviceSetup.h"
#include "tests/runlog/RunLogFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using platform::DeviceChange;
using testing_support::ScopedFakeDeviceSetup;
using testing_support::ScopedRunLog;

namespace {

const char kId[] = "USB\\VID_7A3C&PID_5054\\A1B2";

// calls lists the expected DISABLE/ENABLE requests in order; notLogged lines must be absent from
// the entire log.
struct RestartCase {
    const char* name;
    DeviceChange disable;
    DeviceChange enable;
    int result;
    std::vector<std::string> calls;
    std::vector<std::string> logged;    // in this order
    std::vector<std::string> notLogged;
};

class RestartTable : public ::testing::TestWithParam<RestartCase> {};

// Each case presets both answers and calls RestartCOM once with kId.
TEST_P(RestartTable, restart_reports_what_the_device_did)
{
    ScopedRunLog log;
    ScopedFakeDeviceSetup fake;
    const RestartCase& c = GetParam();
    fake->disableAnswer = c.disable;
    fake->enableAnswer = c.enable;
    EXPECT_EQ(RestartCOM(kId), c.result);
    EXPECT_EQ(fake->calls, c.calls);
    const auto texts = log.Texts();
    auto at = texts.begin();
    // Each search starts at the previous match, so listed lines must appear in that order.
    for (const std::string& line : c.logged) {
        at = std::find(at, texts.end(), line);
        ASSERT_NE(at, texts.end()) << "missing or out of order: " << line;
    }
    for (const std::string& line : c.notLogged)
        EXPECT_EQ(std::find(texts.begin(), texts.end(), line), texts.end()) << line;
}

const std::string kDisable = std::string("DISABLE ") + kId;
const std::string kEnable = std::string("ENABLE ") + kId;
// Lines that report a device outcome begin with the instance id and ": ".
const std::string kPrefix = std::string(kId) + ": ";

// For example, enable_needing_restart_fails: disable Done and enable NeedsRestart give 0, both
// calls are recorded, and "Enabled on Reboot" is logged before "...done".
const RestartCase kRestartCases[] = {
    {"disabled_and_enabled", DeviceChange::Done, DeviceChange::Done, 1, {kDisable, kEnable},
     {"cmdDisable...", kPrefix + "Disabled", "cmdEnable...", kPrefix + "Enabled", "...done"}, {}},
    {"enable_needing_restart_fails", DeviceChange::Done, DeviceChange::NeedsRestart, 0, {kDisable, kEnable},
     {kPrefix + "Disabled", kPrefix + "Enabled on Reboot", "...done"}, {}},
    {"disable_needing_restart_stops_before_enable", DeviceChange::NeedsRestart, DeviceChange::Done, 0, {kDisable},
     {kPrefix + "Disabled on Reboot"}, {"cmdEnable..."}},
    {"refused_disable_is_a_failure", DeviceChange::Failed, DeviceChange::Done, 0, {kDisable},
     {kPrefix + "Disable Failed"}, {"cmdEnable..."}},
    {"refused_enable_is_a_failure", DeviceChange::Done, DeviceChange::Failed, 0, {kDisable, kEnable},
     {kPrefix + "Enable Failed", "...done"}, {}},
    {"absent_device_fails_without_a_change", DeviceChange::NotFound, DeviceChange::Done, 0, {kDisable}, {},
     {"cmdEnable...", kPrefix + "Disable Failed"}},
};

INSTANTIATE_TEST_SUITE_P(RestartCOM, RestartTable, ::testing::ValuesIn(kRestartCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Other prefixes, lower-case "usb", an empty id, bare "USB" and nullptr must each return 0 before
// any disable is requested or "cmdDisable..." is logged.
TEST(RestartCOM, refuses_an_instance_id_not_beginning_with_USB)
{
    ScopedRunLog log;
    ScopedFakeDeviceSetup fake;
    for (const char* id : {"ACPI\\PNP0501\\1", "usb\\VID_7A3C&PID_5054\\A1B2", "", "USB"}) {
        EXPECT_EQ(RestartCOM(id), 0) << id;
    }
    EXPECT_EQ(RestartCOM(nullptr), 0);
    EXPECT_TRUE(fake->calls.empty());
    EXPECT_FALSE(log.Contains("cmdDisable..."));
}

// A fresh log and fake for each mode; DFU and the two upgrade modes pass with 1, never log
// "ValidateConnection" and make no device calls.
TEST(CheckConnection, programming_and_dfu_modes_pass_without_touching_a_port)
{
    for (int mode : {MODE_DFU, MODE_TRX_UPGRADE, MODE_ATMEGA_UPGRADE}) {
        ScopedRunLog log;
        ScopedFakeDeviceSetup fake;
        CHandset handset(HANDSET_TYPE_UNKNOWN, 63, kId, mode);
        EXPECT_EQ(CheckConnection(&handset), 1) << mode;
        EXPECT_FALSE(log.Contains("ValidateConnection"));
        EXPECT_TRUE(fake->calls.empty());
    }
}

// With 100 handset ports listed, only kRescanPortTableSize opens are logged; on failure the
// handset keeps its port and instance id.
TEST(RescanPort, tries_at_most_sixty_four_ports_and_fails_when_none_answers)
{
    ScopedRunLog log;
    ScopedFakeDeviceSetup fake;
    // Ids that do not begin "USB\" keep each failed open quick (no device restart).
    std::vector<platform::PresentDevice> ports;
    for (int i = 0; i < 100; ++i)
        ports.push_back({"FAKE\\VID_7A3C&PID_5054\\" + std::to_string(i), "COM" + std::to_string(200 + i)});
    fake->classes["Ports"] = ports;
    CHandset handset(HANDSET_TYPE_CURRENT, 5, kId, MODE_PHONE);
    EXPECT_EQ(RescanPort(&handset), 0);
    EXPECT_EQ(handset.m_nPort, 5);
    EXPECT_STREQ(handset.m_szInstanceId, kId);
    const auto texts = log.Texts();
    const auto opens = std::count_if(texts.begin(), texts.end(),
                                     [](const std::string& t) { return t.rfind("OpenComms(", 0) == 0; });
    EXPECT_EQ(opens, kRescanPortTableSize);
    EXPECT_TRUE(log.Contains("RescanPort failed"));
}

TEST(RescanPort, fails_at_once_with_no_handset_port)
{
    ScopedRunLog log;
    ScopedFakeDeviceSetup fake;
    // Only a non-handset port is listed, so no open is attempted on it before "RescanPort failed".
    fake->classes["Ports"] = {{"ACPI\\PNP0501\\1", "COM1"}};
    CHandset handset(HANDSET_TYPE_CURRENT, 5, kId, MODE_PHONE);
    EXPECT_EQ(RescanPort(&handset), 0);
    EXPECT_FALSE(log.Contains("OpenComms(1, ACPI\\PNP0501\\1)"));
    EXPECT_TRUE(log.Contains("RescanPort failed"));
}

} // namespace
