/*
 * Checks how one or two presses of Start move the upgrade dialog between states, depending on the
 * handset's mode, charger report and battery bars. Each test builds a dialog through PrepareDialog
 * in a fresh PrivateDirectory and forces a state with SetState. It then presses Start, calls Pump
 * where posted work must run, and reads the state, the info and state texts, the Start button, the
 * fake steps' start counters and the run log. A parameterised suite covers every charger value,
 * bar count and Start-taking state. The plain tests cover two-press confirmation, PTT refusal,
 * states that ignore Start, a missing handset, an empty plan and a step that cannot start.
 */
#include "ControllerFixture.h"

namespace {

using namespace testing_support;
using Dlg = CZarnUpgradeToolDlg;

// Expected info texts, compared whole against the info control's text.
constexpr const wchar_t kChargerRecommended[] =
    L"Upgrading with charger connected is recommended - click Start again to continue";
constexpr const wchar_t kChargerMaybe[] = L"Charger may not be connected as recommended - click Start again to continue";
constexpr const wchar_t kBatteryLow[] = L"Battery too low - please connect charger and restart upgrade tool";
constexpr const wchar_t kPtt[] =
    L"Cannot upgrade handset in PTT Mode - please switch to Phone Mode and restart upgrade tool.";

// One press of Start on a handset with `charger` and `bars`, in `state`.
struct StartCase {
    int charger;
    int bars;
    int state;
    // State expected after the press and one Pump.
    int stateAfter;
    // True when the press must start the first fake step exactly once and leave the dialog
    // confirmed.
    bool started;
    const wchar_t* info; // null: not checked (the state's own text)
};

// gtest finds this overload by argument-dependent lookup in the same namespace and prints the
// three inputs when a case fails, instead of raw bytes.
void PrintTo(const StartCase& c, std::ostream* os)
{
    *os << "charger " << c.charger << " bars " << c.bars << " state " << c.state;
}

// Builds each instance's name from charger, bars and state, e.g. bars 3 gives
// charger<c>_bars3_state<s>. gtest needs these names unique within the suite, so no two cases may
// share all three numbers.
std::string Describe(const ::testing::TestParamInfo<StartCase>& info)
{
    const StartCase& c = info.param;
    return "charger" + std::to_string(c.charger) + "_bars" + std::to_string(c.bars) + "_state" +
           std::to_string(c.state);
}

class StartRules : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartRules, OnePressOfStart)
{
    const StartCase& c = GetParam();
    PrivateDirectory dir;
    // The default plan holds two fake steps, which the started checks below rely on ("upgrade 1 of
    // 2").
    auto prepared = PrepareDialog(dir, MakeHandset(MODE_PHONE, c.charger, c.bars));
    Dlg& dialog = *prepared.dialog;
    // SetState forces the starting state directly, skipping the scan that would normally lead
    // there.
    dialog.SetState(c.state);

    // The dialog is bound as the base type here, so the test-only PressStart and Pump need the
    // cast; a reference dynamic_cast throws std::bad_cast if the object is not a TestDialog.
    dynamic_cast<TestDialog&>(dialog).PressStart();
    dynamic_cast<TestDialog&>(dialog).Pump();

    EXPECT_EQ(dialog.GetState(), c.stateAfter);
    // m_nStarts counts Start calls on the first fake step; a press that starts the plan calls it
    // once, any other press leaves it at 0.
    EXPECT_EQ(prepared.steps[0]->m_nStarts.load(), c.started ? 1 : 0);
    EXPECT_EQ(dialog.Confirmed(), c.started);
    // Cases with a null info text skip this check, since the text then comes from the state
    // itself.
    if (c.info != nullptr) {
        EXPECT_EQ(dialog.InfoText().GetWindowText(), c.info);
    }
    // Every press is logged whatever the outcome, including the presses that change nothing.
    EXPECT_TRUE(dir.RunLogHas("Start Upgrade button pressed"));
    if (c.started) {
        // A started plan begins at step 0 of its two steps, which the log numbers as upgrade 1 of
        // 2.
        EXPECT_EQ(dialog.TotalSteps(), 2);
        EXPECT_EQ(dialog.CurrentStep(), 0);
        EXPECT_TRUE(dir.RunLogHas("Processing 'Fake step', upgrade 1 of 2."));
    }
}

// Builds 16 cases for each of the 5 bar counts, 80 in all. For each count there are 4 with the
// charger connected, 4 on battery, 4 with the charger unknown and 4 with the unexpected value 7.
std::vector<StartCase> AllStartCases()
{
    std::vector<StartCase> cases;
    for (int bars : {0, 1, 2, 3, 5}) {
        // Bars 0 and 1 are too low, while 2, 3 and 5 are enough to go on on battery, so 2 is the
        // boundary.
        const bool low = bars < 2;
        // Charger connected: starts at once from every state that takes Start.
        cases.push_back({CHARGER_CONNECTED, bars, Dlg::STATE_READY, Dlg::STATE_UPGRADING, true, nullptr});
        cases.push_back({CHARGER_CONNECTED, bars, Dlg::STATE_RECOVERY_REQUIRED, Dlg::STATE_RECOVERING, true, nullptr});
        cases.push_back({CHARGER_CONNECTED, bars, Dlg::STATE_CONFIRM_UPGRADE, Dlg::STATE_UPGRADING, true, nullptr});
        cases.push_back({CHARGER_CONNECTED, bars, Dlg::STATE_CONFIRM_RECOVERY, Dlg::STATE_RECOVERING, true, nullptr});
        // On battery: too few bars refuse; enough bars ask first, then start.
        if (low) {
            // Below 2 bars every Start-taking state, even a confirmation state, ends in the error
            // state with the low-battery text, and nothing starts.
            for (int state : {Dlg::STATE_READY, Dlg::STATE_RECOVERY_REQUIRED, Dlg::STATE_CONFIRM_UPGRADE,
                              Dlg::STATE_CONFIRM_RECOVERY})
                cases.push_back({CHARGER_ON_BATTERY, bars, state, Dlg::STATE_ERROR, false, kBatteryLow});
        } else {
            cases.push_back(
                {CHARGER_ON_BATTERY, bars, Dlg::STATE_READY, Dlg::STATE_CONFIRM_UPGRADE, false, kChargerRecommended});
            cases.push_back({CHARGER_ON_BATTERY, bars, Dlg::STATE_RECOVERY_REQUIRED, Dlg::STATE_CONFIRM_RECOVERY, false,
                             kChargerRecommended});
            // From a confirmation state the press starts at once without asking again.
            cases.push_back({CHARGER_ON_BATTERY, bars, Dlg::STATE_CONFIRM_UPGRADE, Dlg::STATE_UPGRADING, true, nullptr});
            cases.push_back(
                {CHARGER_ON_BATTERY, bars, Dlg::STATE_CONFIRM_RECOVERY, Dlg::STATE_RECOVERING, true, nullptr});
        }
        // Charger unknown: asks from ready; from recovery it starts at once; the recovery
        // confirmation state takes no press at all.
        cases.push_back({CHARGER_UNKNOWN, bars, Dlg::STATE_READY, Dlg::STATE_CONFIRM_UPGRADE, false, kChargerMaybe});
        cases.push_back({CHARGER_UNKNOWN, bars, Dlg::STATE_RECOVERY_REQUIRED, Dlg::STATE_RECOVERING, true, nullptr});
        cases.push_back({CHARGER_UNKNOWN, bars, Dlg::STATE_CONFIRM_UPGRADE, Dlg::STATE_UPGRADING, true, nullptr});
        cases.push_back({CHARGER_UNKNOWN, bars, Dlg::STATE_CONFIRM_RECOVERY, Dlg::STATE_CONFIRM_RECOVERY, false, nullptr});
        // A charger state the handset should never report: nothing happens.
        for (int state :
             {Dlg::STATE_READY, Dlg::STATE_RECOVERY_REQUIRED, Dlg::STATE_CONFIRM_UPGRADE, Dlg::STATE_CONFIRM_RECOVERY})
            cases.push_back({7, bars, state, state, false, nullptr});
    }
    return cases;
}

// ValuesIn takes the vector built once at registration, and Describe names each of the 80
// instances.
INSTANTIATE_TEST_SUITE_P(EveryCombination, StartRules, ::testing::ValuesIn(AllStartCases()), Describe);

TEST(StartButton, OnBatteryTheFirstPressAsksAndTheSecondStarts)
{
    // Each source state gets its own directory and dialog, so counters and log lines from the
    // first pass don't carry into the second.
    for (int from : {Dlg::STATE_READY, Dlg::STATE_RECOVERY_REQUIRED}) {
        PrivateDirectory dir;
        auto prepared = PrepareDialog(dir, MakeHandset(MODE_PHONE, CHARGER_ON_BATTERY, 3));
        TestDialog& dialog = *prepared.dialog;
        dialog.SetState(from);

        // No Pump is needed, because the first press changes the state at once.
        dialog.PressStart();
        EXPECT_EQ(dialog.GetState(), from == Dlg::STATE_READY ? Dlg::STATE_CONFIRM_UPGRADE : Dlg::STATE_CONFIRM_RECOVERY);
        // The button stays enabled so that a second press can confirm.
        EXPECT_TRUE(dialog.StartButton().IsWindowEnabled());
        EXPECT_EQ(prepared.steps[0]->m_nStarts.load(), 0);

        dialog.PressStart();
        EXPECT_EQ(dialog.GetState(), from == Dlg::STATE_READY ? Dlg::STATE_UPGRADING : Dlg::STATE_RECOVERING);
        EXPECT_EQ(prepared.steps[0]->m_nStarts.load(), 1);
        // Only the first step starts; the second waits for the first to complete.
        EXPECT_EQ(prepared.steps[1]->m_nStarts.load(), 0);
        EXPECT_EQ(dir.RunLogCount("Start Upgrade button pressed"), 2u);
    }
}

TEST(StartButton, UnknownChargerNeedsTwoPressesFromReadyButOneFromRecovery)
{
    PrivateDirectory dir;
    // Charger unknown with 2 bars: from ready the first press asks and the second starts.
    auto prepared = PrepareDialog(dir, MakeHandset(MODE_PHONE, CHARGER_UNKNOWN, 2));
    TestDialog& dialog = *prepared.dialog;
    dialog.SetState(Dlg::STATE_READY);
    dialog.PressStart();
    dialog.PressStart();
    EXPECT_EQ(dialog.GetState(), Dlg::STATE_UPGRADING);
    EXPECT_EQ(prepared.steps[0]->m_nStarts.load(), 1);
}

TEST(StartButton, TheConfirmationLastsUntilCompletion)
{
    PrivateDirectory dir;
    auto prepared = PrepareDialog(dir, MakeHandset(MODE_PHONE, CHARGER_ON_BATTERY, 3));
    TestDialog& dialog = *prepared.dialog;
    dialog.SetState(Dlg::STATE_READY);
    dialog.PressStart();
    dialog.PressStart();
    // The confirmation is still held after the upgrade has started.
    ASSERT_TRUE(dialog.Confirmed());
    // A new plan after a re-scan starts with one press (the plan itself presses it).
    dialog.SetState(Dlg::STATE_READY);
    // One press starts, with no question, because the confirmation is still held.
    dialog.PressStart();
    EXPECT_EQ(dialog.GetState(), Dlg::STATE_UPGRADING);
    // Entering the complete state is what clears the confirmation.
    dialog.SetState(Dlg::STATE_COMPLETE);
    EXPECT_FALSE(dialog.Confirmed());
}

TEST(StartButton, RefusesAHandsetInPushToTalkMode)
{
    PrivateDirectory dir;
    // Charger and bars are fine here, so the refusal comes from the mode alone.
    auto prepared = PrepareDialog(dir, MakeHandset(MODE_PTT, CHARGER_CONNECTED, 4));
    TestDialog& dialog = *prepared.dialog;
    dialog.SetState(Dlg::STATE_READY);
    dialog.PressStart();
    EXPECT_EQ(dialog.GetState(), Dlg::STATE_ERROR);
    EXPECT_EQ(dialog.InfoText().GetWindowText(), kPtt);
    // The button is disabled, so the user can only restart the tool, as the text asks.
    EXPECT_FALSE(dialog.StartButton().IsWindowEnabled());
    EXPECT_EQ(prepared.steps[0]->m_nStarts.load(), 0);
    EXPECT_TRUE(dir.RunLogHasInOrder({"Start Upgrade button pressed", "Refusing to upgrade due to handset in PTT mode!"}));
}

TEST(StartButton, InPushToTalkModeALowBatteryReplacesTheText)
{
    PrivateDirectory dir;
    // PTT mode and 1 bar on battery fail both checks.
    auto prepared = PrepareDialog(dir, MakeHandset(MODE_PTT, CHARGER_ON_BATTERY, 1));
    TestDialog& dialog = *prepared.dialog;
    dialog.SetState(Dlg::STATE_RECOVERY_REQUIRED);
    dialog.PressStart();
    EXPECT_EQ(dialog.GetState(), Dlg::STATE_ERROR);
    // The battery check runs after the PTT check, so its text is the one left showing, while both
    // refusals are logged in that order.
    EXPECT_EQ(dialog.InfoText().GetWindowText(), kBatteryLow);
    EXPECT_TRUE(dir.RunLogHasInOrder({"Refusing to upgrade due to handset in PTT mode!",
                                      "Refusing to upgrade due to not enough bars / no charger!"}));
    EXPECT_EQ(prepared.steps[0]->m_nStarts.load(), 0);
}

TEST(StartButton, InOtherStatesOnlyLogsThePress)
{
    // None of these states takes Start; per the display table they are searching, upgrading,
    // recovering, up to date, complete, no handset, error and upgrade failed.
    for (int state : {1, 2, 4, 6, 7, 8, 11, 12, 14}) {
        PrivateDirectory dir;
        auto prepared = PrepareDialog(dir, MakeHandset());
        TestDialog& dialog = *prepared.dialog;
        dialog.SetState(state);
        // Counting lines before the press lets the check require exactly one new line, the press
        // itself.
        const std::size_t before = dir.RunLogLines().size();
        dialog.PressStart();
        dialog.Pump();
        EXPECT_EQ(dialog.GetState(), state);
        EXPECT_EQ(prepared.steps[0]->m_nStarts.load(), 0);
        const auto lines = dir.RunLogLines();
        ASSERT_EQ(lines.size(), before + 1) << "state " << state;
        EXPECT_EQ(lines.back(), "Start Upgrade button pressed");
    }
}

TEST(StartButton, WithoutAHandsetShowsNoHandset)
{
    PrivateDirectory dir;
    // A null handset means the scan found nothing, and Start then drops to the no-handset state.
    auto prepared = PrepareDialog(dir, nullptr);
    TestDialog& dialog = *prepared.dialog;
    dialog.SetState(Dlg::STATE_READY);
    dialog.PressStart();
    EXPECT_EQ(dialog.GetState(), Dlg::STATE_NO_HANDSET);
    EXPECT_EQ(dialog.StateText().GetWindowText(), L"No Handset found");
}

TEST(StartButton, AnEmptyPlanShowsCompleteWithoutExiting)
{
    MessageBoxRecorder boxes;
    PrivateDirectory dir;
    // The third argument 0 gives a plan with no steps.
    auto prepared = PrepareDialog(dir, MakeHandset(), 0);
    TestDialog& dialog = *prepared.dialog;
    dialog.SetState(Dlg::STATE_READY);
    dialog.PressStart();
    dialog.Pump();
    EXPECT_EQ(dialog.GetState(), Dlg::STATE_COMPLETE);
    EXPECT_EQ(dialog.InfoText().GetWindowText(), L"Upgrade Complete");
    EXPECT_EQ(dialog.Progress().GetPos(), 100);
    // Unlike a plan that ran steps, the empty plan neither closes the dialog nor shows a message
    // box.
    EXPECT_FALSE(dialog.Closed());
    EXPECT_TRUE(boxes.Texts().empty());
}

TEST(StartButton, AStepThatCannotStartShowsTheReconnectError)
{
    PrivateDirectory dir;
    auto prepared = PrepareDialog(dir, MakeHandset(), 0);
    TestDialog& dialog = *prepared.dialog;
    // The one step added by hand is the whole plan, hence "upgrade 1 of 1".
    prepared.handset->m_Upgrades.push_back(std::make_shared<FakeStep>(&dialog, UPGRADE_TRANSCEIVER, 0, 0));
    dialog.SetState(Dlg::STATE_READY);
    dialog.PressStart();
    dialog.Pump();
    EXPECT_EQ(dialog.GetState(), Dlg::STATE_UPGRADE_FAILED);
    EXPECT_EQ(dialog.StateText().GetWindowText(), L"Error - cannot locate handset.");
    // Only the first 38 characters are compared, the fixed opening of a longer text.
    EXPECT_EQ(dialog.InfoText().GetWindowText().substr(0, 38), L"Please disconnect handset from USB, re");
    EXPECT_TRUE(dir.RunLogHasInOrder({"Processing 'Fake step', upgrade 1 of 1.", "Failed to start upgrade", "ShowError"}));
}

} // namespace
