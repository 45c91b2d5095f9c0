// Options change single properties of a scenario's handset; the handset then behaves as
// what it holds says, not as the option says.
#include <gtest/gtest.h>

#include "SimTestSupport.h"

namespace {

// In each row, `name` becomes the test name and `key`/`value` the start-up setting. `stateKey` is
// the field read back through State, and it must equal `expected`.
struct OptionCase {
    const char* name;
    const char* key;
    const char* value;
    const char* stateKey;
    const char* expected;
};

class Options : public ::testing::TestWithParam<OptionCase> {};

TEST_P(Options, option_shows_in_what_the_handset_holds_and_does)
{
    const OptionCase& c = GetParam();
    simtest::SimHarness sim("phone-outdated", {{c.key, c.value}});
    // A stateKey of "mode" or "com" goes through the TEST MODE query; every other key goes through
    // TEST STATE.
    EXPECT_EQ(c.expected, sim.State(c.stateKey));
}

// Each row sets one option and checks what the handset then reports, not an echo of the setting.
// For example, the hw_id row reads back "trx" rather than "hw-id".
INSTANTIATE_TEST_SUITE_P(
    Cases, Options,
    ::testing::Values(OptionCase{"mode_dfu", "mode", "dfu", "mode", "dfu"},
                      OptionCase{"mode_trx_upgrade", "mode", "trx-upgrade", "mode", "trx-upgrade"},
                      OptionCase{"mode_atmega_upgrade", "mode", "atmega-upgrade", "mode", "atmega-upgrade"},
                      OptionCase{"mode_ptt", "mode", "ptt", "mode", "ptt"},
                      OptionCase{"mode_lua", "mode", "lua", "mode", "lua"},
                      OptionCase{"app_version", "app-version", "9999_1", "app", "1 9999_1"},
                      OptionCase{"loader_version", "loader-version", "FFFD", "loader", "1 FFFD"},
                      OptionCase{"atmega_version", "atmega-version", "9581", "atmega", "1 9581"},
                      OptionCase{"trx_version", "trx-version", "DB15001", "trx", "1 DB15001"},
                      OptionCase{"combined_key", "combined-key", "RU99999", "keys", "RU99999 0 STxxxxx DB16004 9410 65532"},
                      OptionCase{"hw_id_other_flash_map", "hw-id", "4003", "trx", "1 DB16004"},
                      OptionCase{"com", "com", "12", "com", "12"}),
    [](const ::testing::TestParamInfo<OptionCase>& p) { return std::string(p.param.name); });

// A scenario plus one setting that together must make Start fail.
struct BadOption {
    const char* name;
    const char* scenario;
    const char* key;
    const char* value;
};

class RefusedOptions : public ::testing::TestWithParam<BadOption> {};

TEST_P(RefusedOptions, simulator_does_not_start)
{
    // SimHarness throws when Start fails, so the simulator is built directly here. TempDir still
    // gives it a private directory and working directory.
    simtest::TempDir dir;
    sim::SimulatorOptions options;
    options.dir = dir.Path();
    options.scenario = GetParam().scenario;
    options.settings = {{GetParam().key, GetParam().value}};
    sim::Simulator simulator(options);
    std::string error;
    // Start must return false and fill `error` with a nonempty message.
    EXPECT_FALSE(simulator.Start(&error));
    EXPECT_FALSE(error.empty());
}

// com 12 is accepted in the table above, while 0 and 33 are refused here. The last row pairs its
// setting with scenario "none".
INSTANTIATE_TEST_SUITE_P(Cases, RefusedOptions,
                         ::testing::Values(BadOption{"com_zero", "phone-outdated", "com", "0"},
                                           BadOption{"com_too_high", "phone-outdated", "com", "33"},
                                           BadOption{"unknown_mode", "phone-outdated", "mode", "flying"},
                                           BadOption{"unknown_key", "phone-outdated", "colour", "red"},
                                           BadOption{"no_handset", "none", "bars", "3"}),
                         [](const ::testing::TestParamInfo<BadOption>& p) { return std::string(p.param.name); });

} // namespace
