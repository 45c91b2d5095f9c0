// The compatibility file shipped with the program accepts the handsets the simulator models.
#include "compat/CompatibilityMatrix.h"
#include "discovery/Handset.h"
#include "sim/HandsetState.h"
#include "tests/runlog/RunLogFixture.h"

#include <gtest/gtest.h>

#include <memory>

using testing_support::ScopedRunLog;

namespace {

std::unique_ptr<CHandset> MakeHandset(const std::string& appHw, const char* appFw, const std::string& trxHw, const char* trxFw)
{
    return std::make_unique<CHandset>(HANDSET_TYPE_CURRENT, 4, "USB\\X", MODE_PHONE, "RU16001", appFw, "9400", trxFw,
                                      "FFFD", appHw.c_str(), trxHw.c_str(), 3, 0);
}

} // namespace

TEST(ShippedCompatibilityFile, is_valid)
{
    ScopedRunLog log;
    CCompatibilityMatrix matrix;
    EXPECT_EQ(matrix.Load(TESSARY_SHIPPED_COMPATIBILITY_FILE), 1);
}

TEST(ShippedCompatibilityFile, accepts_the_simulated_handset_whatever_its_firmware)
{
    ScopedRunLog log;
    CCompatibilityMatrix matrix;
    ASSERT_EQ(matrix.Load(TESSARY_SHIPPED_COMPATIBILITY_FILE), 1);
    const sim::HandsetState modelled;
    for (const char* appFw : {"9999_3", "9000_1", "", "0000_0"}) {
        for (const char* trxFw : {"DB17001", "DB15001", "", "XX"}) {
            auto handset = MakeHandset(modelled.appHwVersion, appFw, modelled.trxHwVersion, trxFw);
            EXPECT_EQ(matrix.Lookup(handset.get()), COMPAT_OK) << appFw << " " << trxFw;
            EXPECT_STREQ(handset->m_szDfuOption, "");
        }
    }
}

TEST(ShippedCompatibilityFile, refuses_old_new_and_unknown_hardware)
{
    ScopedRunLog log;
    CCompatibilityMatrix matrix;
    ASSERT_EQ(matrix.Load(TESSARY_SHIPPED_COMPATIBILITY_FILE), 1);
    const struct {
        const char* appHw;
        int result;
    } cases[] = {{"REVA", COMPAT_HW_TOO_OLD}, {"REVE", COMPAT_HW_TOO_OLD}, {"REVK", COMPAT_HW_TOO_NEW},
                 {"REVZ", COMPAT_UNKNOWN},    {"", COMPAT_UNKNOWN},      {"REVG", COMPAT_OK}};
    for (const auto& c : cases) {
        auto handset = MakeHandset(c.appHw, "9999_3", "RAW1b.02", "DB17001");
        EXPECT_EQ(matrix.Lookup(handset.get()), c.result) << c.appHw;
    }
}
