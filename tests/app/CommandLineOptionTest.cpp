#include "app/CommandLineOption.h"

#include <gtest/gtest.h>

namespace {

struct OptionCase {
    const wchar_t* commandLine;
    const wchar_t* letters;
};

void PrintTo(const OptionCase& c, std::ostream* os)
{
    for (const wchar_t* p = c.commandLine; *p != 0; ++p)
        *os << static_cast<char>(*p);
}

class UpgradeFlagsFromCommandLine : public ::testing::TestWithParam<OptionCase> {};

TEST_P(UpgradeFlagsFromCommandLine, TakesTheLettersAfterTheOption)
{
    EXPECT_EQ(GetCommandLineOption(GetParam().commandLine), GetParam().letters);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpgradeFlagsFromCommandLine,
    ::testing::Values(OptionCase{L"tool -u:k", L"k"}, OptionCase{L"tool -u:lbatk", L"lbatk"},
                      OptionCase{L"tool -u:abcdefghijkl", L"abcdefghij"},   // twelve letters: the first ten
                      OptionCase{L"tool -u:ab rest of line", L"ab"},        // cut at the blank
                      OptionCase{L"-u:k tool", L""},                        // at the very start: not taken
                      OptionCase{L"tool", L""}, OptionCase{L"tool -u:", L""},
                      OptionCase{L"tool -u: k", L""},                       // blank straight after
                      OptionCase{L"tool --ui=batch -u:tr --yes", L"tr"},
                      OptionCase{L"tool -u:abcdefgh jk", L"abcdefgh"},      // blank within the ten
                      OptionCase{L"tool -u:k -u:t", L"k"}));                // the first one counts

} // namespace
