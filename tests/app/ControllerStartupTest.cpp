/*
 * Checks what the dialog does from Init on: the compatibility file and serial driver checks, the
 * first scan, the plan letters taken from the command line, and what each state shows. Tests set
 * the process command line through platform::SetCommandLine and write CompatibilityFile.txt into a
 * fresh PrivateDirectory before constructing TestDialog, since Init reads both. The StateDisplay
 * suite enters each state from another one with the bar at 50. That way the texts and progress a
 * state leaves alone can be told apart from those it sets.
 */
#include "ControllerFixture.h"

#include "platform/CommandLine.h"
#include "platform/ExecutablePath.h"
#include "platform/WideText.h"

namespace {

using namespace testing_support;

// Builds a command line for this test binary: the quoted executable path, a space, then the
// arguments. The path is real, so the startup log can read version information from it.
std::wstring OwnCommandLine(const std::wstring& arguments)
{
    return L"\"" + platform::Widen(platform::ExecutablePath()) + L"\" " + arguments;
}

TEST(ControllerStartup, WithoutCompatibilityFileShowsTheErrorAndDoesNotScan)
{
    PrivateDirectory dir;
    // Without CompatibilityFile.txt in the directory, Init must fail the check yet still return
    // true.
    platform::SetCommandLine(OwnCommandLine(L"--ui=batch"));
    TestDialog dialog;
    EXPECT_TRUE(dialog.Init());
    dialog.Pump();

    EXPECT_EQ(dialog.GetState(), CZarnUpgradeToolDlg::STATE_ERROR);
    EXPECT_EQ(dialog.InfoText().GetWindowText(),
              L"Failed to initialise upgrade tool, compatibility file missing or corrupt.");
    EXPECT_EQ(dialog.StateText().GetWindowText(), L"Error - click Exit to close");
    EXPECT_EQ(dialog.VersionText().GetWindowText(), L"");
    EXPECT_FALSE(dialog.StartButton().IsWindowEnabled());
    // m_nScans counts scans begun, and the failed check prevents the first one.
    EXPECT_EQ(dialog.m_nScans, 0);
    EXPECT_FALSE(dir.RunLogHas("Enumerating handsets"));

    // The log opens with the command line as given, converted back to narrow text, then this
    // binary's product version and the component versions the tool carries.
    EXPECT_TRUE(dir.RunLogHasInOrder({"Started as " + platform::Narrow(OwnCommandLine(L"--ui=batch")),
                                      "Product version:", "1, 0, 0, 6313M", "This tool incorporates:",
                                      "Combined ver RU17002", "App ver 9999_3", "Loader ver FFFE", "Atmega ver 9580",
                                      "ZarnA Trx ver DB17001"}));
}

TEST(ControllerStartup, WithCompatibilityFileBeginsSearching)
{
    PrivateDirectory dir;
    // kCompatibilityFile holds valid contents; with it Init begins exactly one scan.
    dir.Write("CompatibilityFile.txt", kCompatibilityFile);
    platform::SetCommandLine(OwnCommandLine(L""));
    TestDialog dialog;
    dialog.Init();
    dialog.Pump();

    EXPECT_EQ(dialog.GetState(), CZarnUpgradeToolDlg::STATE_SEARCHING);
    EXPECT_EQ(dialog.m_nScans, 1);
    EXPECT_EQ(dialog.StateText().GetWindowText(), L"Searching for handset...");
    EXPECT_EQ(dialog.VersionText().GetWindowText(), L"Upgrade your Tessary handset Software to RU17002");
    EXPECT_EQ(dialog.StartButton().GetWindowText(), L"Start");
    EXPECT_FALSE(dialog.StartButton().IsWindowEnabled());
    // The bar's upper bound is 100, the value the complete state fills it to.
    EXPECT_EQ(dialog.Progress().GetRangeUpper(), 100);
    EXPECT_TRUE(dir.RunLogHasInOrder({"Enumerating handsets", "Finished!"}));
}

TEST(ControllerStartup, AnOldSerialDriverStopsStartUp)
{
    PrivateDirectory dir;
    dir.Write("CompatibilityFile.txt", kCompatibilityFile);
    // Constructing with 0 makes Init fail the serial driver check; the state is read straight
    // after Init, with no Pump.
    TestDialog dialog(0);
    dialog.Init();
    EXPECT_EQ(dialog.GetState(), CZarnUpgradeToolDlg::STATE_ERROR);
    EXPECT_EQ(dialog.InfoText().GetWindowText(), L"Failed to initialise upgrade tool, update required to usbser.sys.");
    EXPECT_EQ(dialog.m_nScans, 0);
}

TEST(ControllerStartup, WhenBothChecksFailTheCompatibilityTextStays)
{
    PrivateDirectory dir;
    // No compatibility file, and the driver check set to fail as well.
    TestDialog dialog(0);
    dialog.Init();
    EXPECT_EQ(dialog.GetState(), CZarnUpgradeToolDlg::STATE_ERROR);
    // The compatibility error stays in the info text, so the later driver failure does not
    // overwrite it.
    EXPECT_EQ(dialog.InfoText().GetWindowText(),
              L"Failed to initialise upgrade tool, compatibility file missing or corrupt.");
    EXPECT_NE(dialog.Compatibility(), nullptr); // kept although invalid
}

TEST(ControllerStartup, TakesPlanLettersFromTheCommandLine)
{
    PrivateDirectory dir;
    dir.Write("CompatibilityFile.txt", kCompatibilityFile);
    // The first word is not a quoted path; -u:kt supplies the plan letters k and t, and --yes
    // plays no part in these checks.
    platform::SetCommandLine(L"ZarnUpgradeTool -u:kt --yes");
    TestDialog dialog;
    dialog.Init();
    // UpgradeFlags holds the letters until planning consumes them.
    EXPECT_EQ(dialog.UpgradeFlags(), L"kt");
    // A program path that is not this program has no version information to log.
    EXPECT_FALSE(dir.RunLogHas("Product version:"));
    EXPECT_TRUE(dir.RunLogHas("Started as ZarnUpgradeTool -u:kt --yes"));
}

// What each state shows, entered from `from` (so that "unchanged" can be seen).
struct DisplayCase {
    // State entered first, whose texts the target state must replace or keep.
    int from;
    int state;
    const wchar_t* heading;
    const wchar_t* info;
    const wchar_t* version;
    bool startEnabled;
    int progressAfter; // with the bar at 50 before
};

void PrintTo(const DisplayCase& c, std::ostream* os)
{
    *os << "state " << c.from << " to " << c.state;
}

constexpr const wchar_t kUpgradeTo[] = L"Upgrade your Tessary handset Software to RU17002";
constexpr const wchar_t kRecoverTo[] = L"Recover your Tessary handset Software to RU17002";

class StateDisplay : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(StateDisplay, ShowsTheStatesTexts)
{
    const DisplayCase& c = GetParam();
    PrivateDirectory dir;
    dir.Write("CompatibilityFile.txt", kCompatibilityFile);
    TestDialog dialog;
    dialog.Init();
    // Init has run with a valid file; then `from` and the bar at 50 are set and pumped, so the
    // starting display is known.
    dialog.SetState(c.from);
    dialog.SetProgress(50);
    dialog.Pump();
    ASSERT_EQ(dialog.Progress().GetPos(), 50);

    dialog.SetState(c.state);
    dialog.Pump();
    EXPECT_EQ(dialog.StateText().GetWindowText(), c.heading);
    EXPECT_EQ(dialog.InfoText().GetWindowText(), c.info);
    EXPECT_EQ(dialog.VersionText().GetWindowText(), c.version);
    EXPECT_EQ(dialog.StartButton().IsWindowEnabled(), c.startEnabled);
    EXPECT_EQ(dialog.StartButton().GetWindowText(), L"Start");
    // Entering states 1, 3, 5, 7 and 11 resets the bar to 0 and state 8 fills it to 100; the
    // others keep the 50.
    EXPECT_EQ(dialog.Progress().GetPos(), c.progressAfter);
}

INSTANTIATE_TEST_SUITE_P(
    States, StateDisplay,
    ::testing::Values(
        DisplayCase{2, 1, L"Searching for handset...", L"", L"Upgrade your Tessary handset software to RU17002", false, 0},
        DisplayCase{3, 2, L"Searching for handset...", L"", kUpgradeTo, false, 50},
        DisplayCase{2, 3, L"Handset State: Connected", L"Ready to upgrade", kUpgradeTo, true, 0},
        DisplayCase{3, 4, L"Handset state: Upgrading...", L"", kUpgradeTo, false, 50},
        DisplayCase{2, 5, L"Handset State: Recovery required",
                    L"This handset's software may be damaged or incomplete - click Start to fix", kRecoverTo, true, 0},
        DisplayCase{5, 6, L"Handset State: Recovering...", L"", kRecoverTo, false, 50},
        DisplayCase{2, 7, L"Handset State: Connected", L"This handset is up-to-date", L"", false, 0},
        DisplayCase{4, 8, L"Handset State: Connected", L"Upgrade Complete", kUpgradeTo, false, 100},
        DisplayCase{3, 9, L"Handset State: Connected", L"Click start to continue", kUpgradeTo, true, 50},
        DisplayCase{5, 10, L"Handset State: Recovery required", L"Click start to continue", kRecoverTo, true, 50},
        DisplayCase{5, 11, L"No Handset found", L"", kRecoverTo, false, 0},
        DisplayCase{3, 12, L"Error - click Exit to close", L"Unknown Error", L"", false, 50},
        DisplayCase{4, 14, L"Upgrade Failed - click Exit to close", L"Unknown Error", L"", false, 50},
        // Values outside the table change nothing.
        DisplayCase{3, 13, L"Handset State: Connected", L"Ready to upgrade", kUpgradeTo, true, 50},
        DisplayCase{3, 0, L"Handset State: Connected", L"Ready to upgrade", kUpgradeTo, true, 50}));

} // namespace
