// The compatibility file shipped with the program accepts the handsets the simulator models.
#include "compat/CompatibilityMatrix.h"
#include "discovery/Handset.h"
#include "sim/Scenarios.h"
#include "tests/runlog/RunLogFixture.h"

#include <gtest/gtest.h>

#include <memory>

using testing_support::ScopedRunLog;

namespace {

// Only the two hardware and two firmware versions vary between calls; the type, port, mode and
// other versions are fixed, so the Lookup result depends on those four texts alone.
std::unique_ptr<CHandset> MakeHandset(const std::string& appHw, const char* appFw, const std::string& trxHw, const char* trxFw)
{
    return std::make_unique<CHandset>(HANDSET_TYPE_CURRENT, 4, "USB\\X", MODE_PHONE, "RU16005", appFw, "9410", trxFw,
                                      "FFFC", appHw.c_str(), trxHw.c_str(), 3, 0);
}

class ShippedCompatibilityFile : public ::testing::Test {
protected:
    // Loading the shipped file returns 1 here. The ASSERT in SetUp ends each test before any
    // lookup if the file cannot be loaded.
    void SetUp() override { ASSERT_EQ(matrix.Load(TESSARY_SHIPPED_COMPATIBILITY_FILE), 1); }
    ScopedRunLog log;
    CCompatibilityMatrix matrix;
};

} // namespace

TEST_F(ShippedCompatibilityFile, accepts_every_simulated_handset_whatever_its_firmware)
{
    std::size_t handsets = 0;
    for (const auto& info : sim::ScenarioList()) {
        SCOPED_TRACE(info.name);
        const auto scenario = sim::BuildScenario(info.name);
        ASSERT_TRUE(scenario.has_value());
        for (const sim::HandsetState& state : scenario->handsets) {
            ++handsets;
            // Four app firmware texts times four transceiver firmware texts, the empty ones
            // included, give 16 lookups per handset. All must be OK, so the shipped matrix may
            // accept or refuse these handsets by hardware only.
            for (const char* appFw : {"9999_3", "9876_1", "", "0000_0"}) {
                for (const char* trxFw : {"DB17001", "DB16004", "", "XX"}) {
                    auto handset = MakeHandset(state.appHwVersion, appFw, state.trxHwVersion, trxFw);
                    EXPECT_EQ(matrix.Lookup(handset.get()), COMPAT_OK) << appFw << " " << trxFw;
                    // An accepted handset is left with no DFU option text.
                    EXPECT_STREQ(handset->m_szDfuOption, "");
                }
            }
        }
    }
    // Keeps an empty scenario list from letting the test pass with no lookups at all.
    EXPECT_GT(handsets, 0u);
}

TEST_F(ShippedCompatibilityFile, refuses_old_new_and_unknown_hardware)
{
    // Revisions below and above the accepted range, one unknown and one empty revision, and REVG
    // as a control that is accepted.
    const struct {
        const char* appHw;
        int result;
    } cases[] = {{"REVA", COMPAT_HW_TOO_OLD}, {"REVE", COMPAT_HW_TOO_OLD}, {"REVK", COMPAT_HW_TOO_NEW},
                 {"REVZ", COMPAT_UNKNOWN},    {"", COMPAT_UNKNOWN},      {"REVG", COMPAT_OK}};
    for (const auto& c : cases) {
        // Firmware and transceiver hardware stay at values the test above accepts, so only the app
        // hardware revision decides the result.
        auto handset = MakeHandset(c.appHw, "9999_3", "RAW1b.02", "DB17001");
        EXPECT_EQ(matrix.Lookup(handset.get()), c.result) << c.appHw;
    }
}
