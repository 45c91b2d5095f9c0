// The tests' own window into the handset: what it was sent, what its memories hold, and
// the modem lines of its serial function.
#include <gtest/gtest.h>

#include "SimTestSupport.h"
#include "sim/protocol/ImageFormat.h"
#include "tools/imagegen/ImageGen.h"
#include "trelink.h"

using simtest::SimHarness;

namespace {

TEST(TestQueries, history_lists_what_the_host_sent_in_order)
{
    SimHarness sim("phone-outdated");
    ASSERT_EQ(1, Com_Open(4, 115200));
    simtest::At(4, "ATE1V1Q0");
    simtest::At(4, "AT+CGMM");
    simtest::At(4, "AT+FWVER=3");
    // Each AT line appears as "SENT LINE " plus the command text without the CR, in the order it
    // was sent.
    const auto history = sim.Control("TEST HISTORY").lines;
    EXPECT_EQ((std::vector<std::string>{"SENT LINE ATE1V1Q0", "SENT LINE AT+CGMM", "SENT LINE AT+FWVER=3"}), history);
    // CLEAR-HISTORY must empty the list, not just answer OK.
    EXPECT_EQ("OK", sim.Control("TEST CLEAR-HISTORY").final);
    EXPECT_TRUE(sim.Control("TEST HISTORY").lines.empty());
}

TEST(TestQueries, checksums_are_of_what_the_memories_hold)
{
    SimHarness sim("phone-current");
    const auto app = imagegen::MakeDfuFile(imageformat::DfuKind::Application, "9999_3", "RU17002");
    char expected[32];
    // %08X gives eight upper-case hex digits, the form expected in the CHECKSUM answer.
    std::snprintf(expected, sizeof expected, "CRC32 %08X", imageformat::Crc32(app.data(), app.size()));
    EXPECT_TRUE(sim.Control("TEST CHECKSUM 0 app").Has(expected));

    const auto flash = imagegen::MakeAtmegaFlash("9580", "RU17002");
    std::snprintf(expected, sizeof expected, "CRC32 %08X", imageformat::Crc32(flash.data(), flash.size()));
    // The atmega checksum takes a handset, a memory, a start offset and a length; a length of
    // flash.size() covers exactly the generated image.
    EXPECT_TRUE(sim.Control("TEST CHECKSUM 0 atmega 0 " + std::to_string(flash.size())).Has(expected));
    // A range running past the end of the memory is refused with ERR rather than clipped.
    EXPECT_EQ("ERR range outside memory", sim.Control("TEST CHECKSUM 0 atmega 0 0x1000000").final);
    EXPECT_EQ("ERR unknown memory", sim.Control("TEST CHECKSUM 0 eeprom").final);
    // These are the same four fuse values the programming test writes and reads back.
    EXPECT_TRUE(sim.Control("TEST FUSES").Has("FUSES FE 99 77 EA"));
}

TEST(TestQueries, serial_function_asserts_dsr_and_cts)
{
    SimHarness sim("phone-outdated");
    ASSERT_EQ(1, Com_Open(4, 115200));
    // ri and dcd start at 1, and dsr and cts at 0, so each expected value can only come from the
    // Com_Get call.
    std::uint32_t dsr = 0, cts = 0, ri = 1, dcd = 1;
    ASSERT_EQ(1, Com_GetDsr(4, &dsr));
    ASSERT_EQ(1, Com_GetCts(4, &cts));
    ASSERT_EQ(1, Com_GetRi(4, &ri));
    ASSERT_EQ(1, Com_GetDcd(4, &dcd));
    EXPECT_EQ(1u, dsr);
    EXPECT_EQ(1u, cts);
    EXPECT_EQ(0u, ri);
    EXPECT_EQ(0u, dcd);
}

TEST(TestQueries, each_of_two_handsets_answers_on_its_own_port)
{
    SimHarness sim("two-handsets");
    ASSERT_EQ(1, Com_Open(4, 115200));
    ASSERT_EQ(1, Com_Open(5, 115200));
    // A reboot on port 5 must raise only handset 1's restart count; handset 0 on port 4 keeps
    // answering and stays at 0.
    EXPECT_NE(std::string::npos, simtest::At(5, "AT+REBOOT").find("OK"));
    EXPECT_NE(std::string::npos, simtest::At(4, "AT+CGMM").find("4862P"));
    ASSERT_TRUE(simtest::WaitFor([&] { return sim.State("restarts", 1) == "1"; }, 60000));
    EXPECT_EQ("0", sim.State("restarts", 0));
}

TEST(TestQueries, run_time_settings_change_the_answers)
{
    SimHarness sim("phone-outdated");
    ASSERT_EQ("OK", sim.Control("TEST SET 0 bars 1").final);
    ASSERT_EQ("OK", sim.Control("TEST SET 0 charge 3").final);
    // hw-id is accepted as a start-up option but refused at run time.
    EXPECT_EQ("ERR not changeable at run time", sim.Control("TEST SET 0 hw-id 4003").final);
    ASSERT_EQ(1, Com_Open(4, 115200));
    // The bars and charge values set above must appear in the +CBC answer.
    EXPECT_NE(std::string::npos, simtest::At(4, "AT+CBC").find("\r\n+CBC: 0,1,3\r\n"));
}

} // namespace
