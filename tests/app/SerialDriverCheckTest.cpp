/*
 * Checks that SerialDriverVersionAcceptable rejects only versions below a minimum. Each version is
 * packed as two 32-bit words, each holding two 16-bit parts. A version that could not be read is
 * always accepted, whatever its words. CheckSerialDriver must return 1 on Linux.
 */
#include "app/SerialDriverCheck.h"

#include <gtest/gtest.h>

namespace {

struct DriverCase {
    bool read;
    std::uint32_t ms;
    std::uint32_t ls;
    bool acceptable;
};

// Prints the two words in hex so that case names line up with the packed values in the table.
void PrintTo(const DriverCase& c, std::ostream* os)
{
    *os << (c.read ? "read " : "unread ") << std::hex << c.ms << "." << c.ls;
}

class SerialDriverVersion : public ::testing::TestWithParam<DriverCase> {};

TEST_P(SerialDriverVersion, FailsOnlyBelowTheMinimum)
{
    const DriverCase& c = GetParam();
    EXPECT_EQ(SerialDriverVersionAcceptable(c.read, c.ms, c.ls), c.acceptable);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, SerialDriverVersion,
    ::testing::Values(DriverCase{true, 0x00050001, 0x0A280884, true},  // 5.1.2600.2180 itself
                      DriverCase{true, 0x00050001, 0x0A280883, false}, // 5.1.2600.2179
                      DriverCase{true, 0x00050001, 0x0A270FFF, false}, // 5.1.2599.4095
                      DriverCase{true, 0x00050001, 0x0A290000, true},  // 5.1.2601.0
                      DriverCase{true, 0x00050000, 0xFFFFFFFF, false}, // 5.0.x
                      DriverCase{true, 0x00040009, 0x0A280884, false}, // 4.9
                      DriverCase{true, 0x00050002, 0x00000000, true},  // 5.2.0.0
                      DriverCase{true, 0x00060000, 0x00000000, true},  // 6.0
                      DriverCase{true, 0, 0, false},                   // a read 0.0.0.0 is old
                      DriverCase{false, 0, 0, true},                   // unreadable passes
                      DriverCase{false, 0x00010000, 0, true}));

TEST(SerialDriverCheck, PassesOnLinuxWhereNoVersionCanBeRead)
{
    EXPECT_EQ(CheckSerialDriver(), 1);
}

} // namespace
