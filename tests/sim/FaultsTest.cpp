// Faults on the line and in the handset happen when asked for, and are counted.
#include <filesystem>

#include <gtest/gtest.h>

#include "SimTestSupport.h"
#include "platform/Clock.h"
#include "trelink.h"

using simtest::SimHarness;

namespace {

// Returns the count from the "STRUCK <name> <count>" line of TEST FAULTS, or 0 when the fault has
// no line; the 8 skips "STRUCK " and the space after the name, so "STRUCK line-lose 2" gives 2.
std::uint64_t Struck(SimHarness& sim, const std::string& name)
{
    for (const auto& line : sim.Control("TEST FAULTS").lines)
        if (line.rfind("STRUCK " + name + " ", 0) == 0)
            return std::stoull(line.substr(8 + name.size()));
    return 0;
}

struct LineFault {
    const char* name;
    const char* value;
};

class LineFaults : public ::testing::TestWithParam<LineFault> {};

TEST_P(LineFaults, the_answer_is_spoiled_and_the_fault_counted)
{
    SimHarness sim("phone-outdated");
    ASSERT_EQ(1, Com_Open(4, 115200));
    // The fault is armed with its value before the command; the control reply must be exactly OK.
    ASSERT_EQ("OK", sim.Control(std::string("TEST FAULT ") + GetParam().name + " " + GetParam().value).final);
    // A short wait is enough, since a spoiled or lost answer may never complete.
    const std::string answer = simtest::At(4, "AT+CGMM", 1500);
    EXPECT_EQ(std::string::npos, answer.find("4862P")) << answer;
    EXPECT_GT(Struck(sim, GetParam().name), 0u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, LineFaults,
                         ::testing::Values(LineFault{"line-corrupt", "1"}, LineFault{"line-lose", "1"},
                                           LineFault{"at-silent", "1"}),
                         [](const ::testing::TestParamInfo<LineFault>& p) {
                             // Dashes become underscores, since gtest names allow no dashes.
                             std::string n = p.param.name;
                             for (char& c : n)
                                 if (c == '-')
                                     c = '_';
                             return n;
                         });

TEST(Faults, nothing_is_counted_when_nothing_is_armed)
{
    SimHarness sim("phone-outdated");
    ASSERT_EQ(1, Com_Open(4, 115200));
    EXPECT_NE(std::string::npos, simtest::At(4, "AT+CGMM").find("4862P"));
    // Without arming, the fault list is empty, and an unknown name is refused rather than ignored.
    EXPECT_TRUE(sim.Control("TEST FAULTS").lines.empty());
    EXPECT_EQ("ERR unknown fault or value", sim.Control("TEST FAULT gremlins 1").final);
}

TEST(Faults, handset_vanishes_after_the_given_number_of_bytes)
{
    SimHarness sim("phone-outdated");
    ASSERT_EQ(1, Com_Open(4, 115200));
    // The handset disappears after 5 bytes, partway through the 8-byte command below.
    ASSERT_EQ("OK", sim.Control("TEST FAULT vanish-after 5").final);
    simtest::Send(4, "AT+CGMM\r");
    ASSERT_TRUE(simtest::WaitFor([&] { return sim.State("mode") == "off"; }, 60000));
    // Vanishing removes the port's socket too; the one port left is the PC's own.
    EXPECT_FALSE(std::filesystem::exists(sim.Dir() + "/COM4.sock"));
    EXPECT_EQ(1u, Struck(sim, "vanish-after"));
    EXPECT_TRUE(sim.Control("LIST Ports").lines.size() == 1); // only the PC's own port
}

TEST(Faults, slow_restart_keeps_the_handset_away_longer)
{
    SimHarness sim("phone-outdated", {{"restart-ms", "500"}});
    // Armed before the reboot, so its 4000 ms add to the 500 ms restart.
    ASSERT_EQ("OK", sim.Control("TEST FAULT restart-extra 4000").final);
    ASSERT_EQ(1, Com_Open(4, 115200));
    simtest::Send(4, "AT+REBOOT\r");
    Com_Close(4);
    ASSERT_TRUE(simtest::WaitFor([&] { return sim.State("mode") == "restarting"; }, 60000));
    // The clock starts only once the mode reads restarting, so the measured span is at most the
    // whole absence.
    const std::uint64_t gone = platform::NowMs();
    ASSERT_TRUE(simtest::WaitFor([&] { return sim.State("mode") == "phone"; }, 60000));
    // Warped time, lower bound only: the restart cannot have been quicker than asked.
    EXPECT_GE(platform::NowMs() - gone, 4000u);
    EXPECT_EQ(1u, Struck(sim, "restart-extra"));
}

} // namespace
