// The simulated PC's device view through the control socket: what is listed, disable and
// enable, arrival and removal events, and restarts with and without a new COM number.
#include <filesystem>

#include <gtest/gtest.h>

#include "SimTestSupport.h"
#include "trelink.h"

using simtest::Answer;
using simtest::ControlClient;
using simtest::SimHarness;

namespace {

// Serial function of the handset. kDfu carries the same trailing serial under a different PID
// field.
const std::string kSerial = "USB\\VID_7A3C&PID_5054\\TS4862000001";
const std::string kDfu = "USB\\VID_7A3C&PID_54DF\\TS4862000001";

// Each port or DFU function appears as a socket file in the harness directory, named like
// COM4.sock.
bool SocketExists(const SimHarness& sim, const std::string& name)
{
    return std::filesystem::exists(sim.Dir() + "/" + name);
}

// One LIST case: scenario name, device class passed to LIST, and the expected lines in order.
struct ListCase {
    const char* scenario;
    const char* setupClass;
    std::vector<std::string> devices;
};

class Listing : public ::testing::TestWithParam<ListCase> {};

TEST_P(Listing, lists_present_devices_of_the_class_with_port_names)
{
    SimHarness sim(GetParam().scenario);
    // Each line reads "DEV <instance id>\t<port>", with "-" for devices that have no port.
    const Answer a = sim.Control(std::string("LIST ") + GetParam().setupClass);
    EXPECT_EQ("OK", a.final);
    EXPECT_EQ(GetParam().devices, a.lines);
}

// Present in every Ports case except wrong-pid.
const std::string kOnboard = "DEV ACPI\\PNP0501\\1\tCOM1";
const std::string kHub = "DEV USB\\ROOT_HUB30\\4&1C2A3B4D&0&0\t-";
const std::string kMouse = "DEV USB\\VID_046D&PID_C077\\5&2F1E3D4C&0&2\t-";

INSTANTIATE_TEST_SUITE_P(
    Scenarios, Listing,
    ::testing::Values(ListCase{"phone-outdated", "Ports", {kOnboard, "DEV " + kSerial + "\tCOM4"}},
                      ListCase{"phone-outdated", "USB", {kHub, kMouse}},
                      ListCase{"dfu", "Ports", {kOnboard}},
                      ListCase{"dfu", "USB", {kHub, kMouse, "DEV " + kDfu + "\t-"}},
                      ListCase{"none", "Ports", {kOnboard}},
                      ListCase{"wrong-pid", "Ports", {"DEV USB\\VID_7A3C&PID_5055\\TS4862000001\tCOM4"}},
                      ListCase{"two-handsets",
                               "Ports",
                               {kOnboard, "DEV " + kSerial + "\tCOM4", "DEV USB\\VID_7A3C&PID_5054\\TS4862000002\tCOM5"}},
                      ListCase{"foreign-dfu", "USB", {kHub, kMouse, "DEV USB\\VID_0A12&PID_FFFF\\6&11AA22BB&0&3\t-"}},
                      ListCase{"phone-outdated", "Net", {}}),
    [](const ::testing::TestParamInfo<ListCase>& p) {
        // Builds the case name from scenario and class, with hyphens turned into underscores
        // because gtest parameter names accept only letters, digits and underscores. For example,
        // "phone-outdated" and "Ports" give phone_outdated_Ports.
        std::string name = std::string(p.param.scenario) + "_" + p.param.setupClass;
        for (char& c : name)
            if (c == '-')
                c = '_';
        return name;
    });

TEST(DfuList, names_dfu_functions_with_ids_and_socket)
{
    SimHarness sim("dfu");
    const Answer a = sim.Control("DFU-LIST");
    ASSERT_EQ("OK", a.final);
    ASSERT_EQ(1u, a.lines.size());
    // Tab-separated fields: function name, VID and PID in hex, and socket file name.
    EXPECT_EQ("DFUDEV DFU-TS4862000001\t7A3C\t54DF\tDFU-TS4862000001.sock", a.lines[0]);
    EXPECT_TRUE(SocketExists(sim, "DFU-TS4862000001.sock"));
    // While in DFU mode, the handset's serial port socket does not exist.
    EXPECT_FALSE(SocketExists(sim, "COM4.sock"));
}

TEST(DfuList, a_foreign_dfu_device_is_listed_beside_a_phone_mode_handset)
{
    SimHarness sim("foreign-dfu");
    const Answer a = sim.Control("DFU-LIST");
    ASSERT_EQ(1u, a.lines.size());
    // This device's name is built from its two ids rather than from a serial.
    EXPECT_EQ("DFUDEV DFU-0A12-FFFF\t0A12\tFFFF\tDFU-0A12-FFFF.sock", a.lines[0]);
    EXPECT_TRUE(SocketExists(sim, "DFU-0A12-FFFF.sock"));
}

TEST(DisableEnable, disabled_serial_function_vanishes_and_returns_with_events)
{
    SimHarness sim("phone-outdated");
    // A second client subscribed with WATCH receives REMOVAL/ARRIVAL events while sim.Control
    // issues the commands.
    ControlClient watch(sim.Dir());
    ASSERT_EQ("OK", watch.Request("WATCH").final);

    EXPECT_EQ("OK", sim.Control("DISABLE " + kSerial).final);
    EXPECT_EQ("REMOVAL " + kSerial, watch.NextEvent(30000));
    EXPECT_FALSE(SocketExists(sim, "COM4.sock"));
    EXPECT_EQ(std::vector<std::string>{kOnboard}, sim.Control("LIST Ports").lines);
    // With its socket gone, the port cannot be opened and Com_Open returns 0.
    EXPECT_EQ(0, Com_Open(4, 115200));

    EXPECT_EQ("OK", sim.Control("ENABLE " + kSerial).final);
    EXPECT_EQ("ARRIVAL " + kSerial, watch.NextEvent(30000));
    // The socket can appear after the ARRIVAL event, so it is polled for instead of checked once.
    ASSERT_TRUE(simtest::WaitFor([&] { return SocketExists(sim, "COM4.sock"); }, 30000));
    ASSERT_EQ(1, Com_Open(4, 115200));
    EXPECT_NE(std::string::npos, simtest::At(4, "AT").find("\r\nOK\r\n"));
    // The handset did not restart for this.
    EXPECT_EQ("0", sim.State("restarts"));
}

TEST(DisableEnable, an_open_port_sees_the_end_when_its_function_is_disabled)
{
    SimHarness sim("phone-outdated");
    ASSERT_EQ(1, Com_Open(4, 115200));
    ASSERT_EQ("OK", sim.Control("DISABLE " + kSerial).final);
    // A port already open sees the line end, and AT returns an empty answer within 1000 ms.
    EXPECT_EQ("", simtest::At(4, "AT", 1000));
}

TEST(DisableEnable, a_preset_makes_changes_need_a_restart_and_leaves_the_device)
{
    SimHarness sim("phone-outdated", {{"change-needs-restart", "1"}});
    // With change-needs-restart set, the final line becomes "OK RESTART" and the device stays
    // listed.
    EXPECT_EQ("OK RESTART", sim.Control("DISABLE " + kSerial).final);
    EXPECT_EQ("OK RESTART", sim.Control("ENABLE " + kSerial).final);
    EXPECT_TRUE(sim.Control("LIST Ports").Has("DEV " + kSerial + "\tCOM4"));
}

TEST(DisableEnable, unknown_instance_id_is_refused)
{
    SimHarness sim("phone-outdated");
    // An unknown instance id and an unknown request verb produce different error texts.
    EXPECT_EQ("ERR no such device", sim.Control("DISABLE USB\\VID_7A3C&PID_5054\\NOPE").final);
    EXPECT_EQ("ERR unknown request", sim.Control("FROB").final);
}

// One restart case: harness settings, the COM port to open, the AT command that triggers the
// restart, and what must arrive afterwards.
struct RestartCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> settings;
    int com;
    const char* command;
    std::string returnsAs;   // instance id that arrives
    std::string socket;      // socket file after the restart
    std::string mode;
};

class Restarts : public ::testing::TestWithParam<RestartCase> {};

TEST_P(Restarts, handset_drops_off_the_bus_and_comes_back_as_its_firmware_allows)
{
    const RestartCase& c = GetParam();
    SimHarness sim("phone-outdated", c.settings);
    ControlClient watch(sim.Dir());
    ASSERT_EQ("OK", watch.Request("WATCH").final);
    ASSERT_EQ(1, Com_Open(c.com, 115200));
    // The command is sent with "\r" only. The serial function must leave the bus first and then
    // arrive again as returnsAs.
    simtest::Send(c.com, std::string(c.command) + "\r");
    EXPECT_EQ("REMOVAL " + kSerial, watch.NextEvent(30000));
    EXPECT_EQ("ARRIVAL " + c.returnsAs, watch.NextEvent(60000));
    EXPECT_TRUE(SocketExists(sim, c.socket));
    EXPECT_EQ(c.mode, sim.State("mode"));
    EXPECT_EQ("1", sim.State("restarts"));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, Restarts,
    ::testing::Values(RestartCase{"reboot", {}, 4, "AT+REBOOT", kSerial, "COM4.sock", "phone"},
                      RestartCase{"reboot_renumbered", {{"renumber", "1"}}, 4, "AT+REBOOT", kSerial, "COM5.sock", "phone"},
                      RestartCase{"reboot_on_com9", {{"com", "9"}, {"renumber", "1"}}, 9, "AT+REBOOT", kSerial, "COM10.sock", "phone"},
                      RestartCase{"dfu", {}, 4, "AT+DFU", kDfu, "DFU-TS4862000001.sock", "dfu"},
                      RestartCase{"dfu_with_option", {}, 4, "AT+DFU=abc", kDfu, "DFU-TS4862000001.sock", "dfu"}),
    [](const ::testing::TestParamInfo<RestartCase>& p) { return std::string(p.param.name); });

TEST(Restarts, dfu_option_is_recorded_and_ports_are_renamed_in_the_listing)
{
    SimHarness sim("phone-outdated", {{"renumber", "1"}});
    ASSERT_EQ(1, Com_Open(4, 115200));
    simtest::Send(4, "AT+DFU=OPT7\r");
    ASSERT_TRUE(simtest::WaitFor([&] { return sim.State("mode") == "dfu"; }, 60000));
    // The text after "AT+DFU=" is recorded as the DFU option.
    EXPECT_EQ("OPT7", sim.State("dfu-option"));
    Com_Close(4);
    // Back to phone mode through a second restart: each restart moved it on by one.
    ASSERT_EQ("OK", sim.Control("TEST RESTART").final);
    ASSERT_TRUE(simtest::WaitFor([&] { return sim.State("mode") == "phone"; }, 60000));
    // Two restarts have passed since COM4, so the port is now COM6.
    EXPECT_TRUE(sim.Control("LIST Ports").Has("DEV " + kSerial + "\tCOM6"));
    ASSERT_EQ(1, Com_Open(6, 115200));
    EXPECT_NE(std::string::npos, simtest::At(6, "AT").find("\r\nOK\r\n"));
}

TEST(Hotplug, unplug_and_plug_are_seen_as_removal_and_arrival)
{
    SimHarness sim("phone-outdated");
    ControlClient watch(sim.Dir());
    ASSERT_EQ("OK", watch.Request("WATCH").final);
    // Unplugging switches the handset off and raises REMOVAL; plugging it back raises ARRIVAL for
    // the same id.
    ASSERT_EQ("OK", sim.Control("TEST UNPLUG").final);
    EXPECT_EQ("REMOVAL " + kSerial, watch.NextEvent(30000));
    EXPECT_EQ("off", sim.State("mode"));
    ASSERT_EQ("OK", sim.Control("TEST PLUG").final);
    EXPECT_EQ("ARRIVAL " + kSerial, watch.NextEvent(30000));
}

} // namespace
