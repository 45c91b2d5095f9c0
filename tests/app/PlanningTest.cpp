/*
 * Checks how the dialog turns a scanned handset into a plan of upgrade steps, and then how it runs
 * that plan. Plan writes the compatibility file, sets the command line and installs an m_OnScan
 * callback that hands over one prepared handset. It then runs Init and Pump, so the scan and
 * planning finish before the test reads the steps, weights, state and run log. StartPlan adds one
 * Start press. The running tests then play the workers' part: FinishStep records a per-handset
 * result, UpgradeComplete reports the step done (sometimes from other threads), and Advance moves
 * the fake clock so the restart wait fires and the next step starts.
 */
#include "ControllerFixture.h"

#include "platform/CommandLine.h"

namespace {

using namespace testing_support;
using Dlg = CZarnUpgradeToolDlg;

// A null version means the handset reports the version the tool carries, so that component needs
// no step.
constexpr const char* kSame = nullptr; // the built-in version

// Handset versions in the order the constructor takes them after the mode; unset fields match the
// tool's own.
struct Versions {
    const char* combined = kSame;
    const char* app = kSame;
    const char* atmega = kSame;
    const char* trx = kSame;
    const char* loader = kSame;
};

// Fills null versions with the tool's own (the values the startup log lists), so only the fields a
// case sets differ. The handset is always on charger.
std::unique_ptr<CHandset> MakePlannedHandset(int mode, Versions v, const char* appHw = "HW1",
                                             int type = HANDSET_TYPE_CURRENT)
{
    return std::make_unique<CHandset>(type, 3, "USB\\VID_7A3C&PID_5054\\1", mode, v.combined ? v.combined : "RU17002",
                                      v.app ? v.app : "9999_3", v.atmega ? v.atmega : "9580",
                                      v.trx ? v.trx : "DB17001", v.loader ? v.loader : "FFFE", appHw, "TRXHW1", 4,
                                      CHARGER_CONNECTED);
}

// A started dialog whose scan finds `handset`; `options` is the rest of the command line.
std::unique_ptr<TestDialog> Plan(const PrivateDirectory& dir, std::unique_ptr<CHandset> handset,
                                 const std::wstring& options = L"", bool fakeSteps = true)
{
    dir.Write("CompatibilityFile.txt", kCompatibilityFile);
    platform::SetCommandLine(L"ZarnUpgradeTool " + options);
    // 1 passes the driver check (0 fails it, as the startup tests show); fakeSteps chooses fake
    // step objects over real ones.
    auto dialog = std::make_unique<TestDialog>(1, fakeSteps);
    // The shared_ptr lets the callback capture by copy while still owning one handset. The first
    // scan moves it out; later scans find it empty and add nothing.
    auto found = std::make_shared<std::unique_ptr<CHandset>>(std::move(handset));
    dialog->m_OnScan = [found](TestDialog& d) {
        if (*found)
            d.Handsets().Add(std::move(*found));
        // ScanComplete gets the list's count: 0 when no handset was given, which ends in the
        // no-handset state.
        d.ScanComplete(static_cast<int>(d.Handsets().GetCount()));
    };
    dialog->Init();
    dialog->Pump();
    return dialog;
}

// Step types in plan order, the order in which the steps run.
std::vector<int> StepTypes(CHandset* handset)
{
    std::vector<int> types;
    for (const auto& step : handset->m_Upgrades)
        types.push_back(step->GetUpgradeType());
    return types;
}

struct PlanCase {
    const char* name;
    int mode;
    Versions versions;
    const wchar_t* options;
    const char* letters; // as logged
    std::vector<int> types;
    // Per-step weights; any step beyond the list must weigh 0.
    std::vector<int> weights;
    // Sum of the weights, the divisor in the progress formula.
    int total;
    // 3 is ready, 5 recovery required and 7 up to date, as the display table shows.
    int state;
    bool compared; // versions were compared (and compatibility asked)
};

void PrintTo(const PlanCase& c, std::ostream* os)
{
    *os << c.name;
}

class Planning : public ::testing::TestWithParam<PlanCase> {};

TEST_P(Planning, ChoosesTheStepsWeightsAndState)
{
    const PlanCase& c = GetParam();
    PrivateDirectory dir;
    auto dialog = Plan(dir, MakePlannedHandset(c.mode, c.versions), c.options);
    CHandset* handset = dialog->GetFirstHandset();
    ASSERT_NE(handset, nullptr);

    EXPECT_EQ(StepTypes(handset), c.types);
    EXPECT_EQ(dialog->TotalWeight(), c.total);
    for (std::size_t i = 0; i < c.weights.size(); ++i)
        EXPECT_EQ(dialog->StepWeight(static_cast<int>(i)), c.weights[i]) << "weight " << i;
    // One past the last listed weight must read 0; for the recovery cases that is the rescan
    // step's weight.
    EXPECT_EQ(dialog->StepWeight(static_cast<int>(c.weights.size())), 0);
    EXPECT_EQ(dialog->TotalSteps(), static_cast<int>(c.types.size()));
    EXPECT_EQ(dialog->DoneWeight(), 0);
    EXPECT_EQ(dialog->GetState(), c.state);
    // Planning consumes the command-line letters, so later scans plan from versions.
    EXPECT_TRUE(dialog->UpgradeFlags().empty());

    EXPECT_TRUE(dir.RunLogHasInOrder({"Determining required upgrades", "Handset Type 4, Mode " + std::to_string(c.mode),
                                      std::string("m_strUpgradeFlags: ") + c.letters}));
    EXPECT_EQ(dir.RunLogHas("Comparing versions"), c.compared);
    EXPECT_EQ(dir.RunLogHas("Compatibility result:"), c.compared);
    // Only DFU or LUA mode without -u letters logs that mode.
    EXPECT_EQ(dir.RunLogHas("found in dfu or LUA mode"),
              (c.mode == MODE_DFU || c.mode == MODE_LUA) && std::wstring(c.options).empty());
    // Nothing starts before the user presses Start.
    for (const auto& step : dialog->Created())
        EXPECT_EQ(step->m_nStarts.load(), 0);
}

// Every component is older than the tool's own.
const Versions kAllOld{"RU16000", "9000_1", "9000", "DB16000", "FFF0"};

INSTANTIATE_TEST_SUITE_P(
    Cases, Planning,
    ::testing::Values(
        PlanCase{"all_differ", MODE_PHONE, kAllOld, L"", "lbatk", {1, 2, 3, 4, 5}, {5, 5, 2, 5, 0}, 17, 3, true},
        PlanCase{"all_equal", MODE_PHONE, {}, L"", "", {}, {}, 0, 7, true},
        PlanCase{"only_transceiver", MODE_PHONE, {kSame, kSame, kSame, "DB16999"}, L"", "t", {4}, {5}, 5, 3, true},
        PlanCase{"only_combined_key", MODE_PHONE, {"RU16999"}, L"", "k", {5}, {0}, 0, 3, true},
        PlanCase{"loader_forces_application_and_keys", MODE_PHONE, {kSame, kSame, kSame, kSame, "FFF1"}, L"", "lbk",
                 {1, 2, 5}, {5, 5, 0}, 10, 3, true},
        PlanCase{"application_and_keys", MODE_PHONE, {kSame, "9999_2"}, L"", "bk", {2, 5}, {5, 0}, 5, 3, true},
        PlanCase{"only_atmega", MODE_PHONE, {kSame, kSame, "9581"}, L"", "a", {3}, {2}, 2, 3, true},
        PlanCase{"newer_is_also_replaced", MODE_PHONE, {kSame, kSame, kSame, "DB99999"}, L"", "t", {4}, {5}, 5, 3, true},
        PlanCase{"push_to_talk_is_planned_normally", MODE_PTT, kAllOld, L"", "lbatk", {1, 2, 3, 4, 5}, {5, 5, 2, 5, 0},
                 17, 3, true},
        PlanCase{"dfu_mode_recovers", MODE_DFU, kAllOld, L"", "br", {2, 6}, {5}, 5, 5, false},
        PlanCase{"lua_mode_recovers", MODE_LUA, {}, L"", "br", {2, 6}, {5}, 5, 5, false},
        PlanCase{"transceiver_mode_recovers", MODE_TRX_UPGRADE, {}, L"", "tr", {4, 6}, {5}, 5, 5, false},
        PlanCase{"atmega_mode_recovers", MODE_ATMEGA_UPGRADE, {}, L"", "ar", {3, 6}, {2}, 2, 5, false},
        PlanCase{"option_keys_in_dfu_mode", MODE_DFU, kAllOld, L"-u:k", "k", {5}, {0}, 0, 3, false},
        PlanCase{"option_overrides_versions", MODE_PHONE, {}, L"-u:tab --yes", "tab", {4, 3, 2}, {5, 2, 5}, 12, 3,
                 false},
        PlanCase{"option_with_unknown_letters", MODE_PHONE, kAllOld, L"-u:xyz", "xyz", {}, {}, 0, 3, false},
        PlanCase{"option_mixed_letters", MODE_PHONE, {}, L"-u:kxr", "kxr", {5, 6}, {0}, 0, 3, false}));

TEST(Planning, OptionLettersApplyToTheFirstPlanOnly)
{
    PrivateDirectory dir;
    auto dialog = Plan(dir, MakePlannedHandset(MODE_PHONE, {}), L"-u:k");
    EXPECT_EQ(StepTypes(dialog->GetFirstHandset()), (std::vector<int>{UPGRADE_VERSION_KEYS}));
    // A later scan of the same (up-to-date) handset plans from its versions.
    dialog->m_OnScan = [](TestDialog& d) {
        d.Handsets().Add(MakePlannedHandset(MODE_PHONE, {}));
        d.ScanComplete(1);
    };
    // BeginEnumeration starts a new scan, and its handset is planned from versions alone.
    dialog->BeginEnumeration();
    dialog->Pump();
    EXPECT_EQ(dialog->GetState(), Dlg::STATE_UP_TO_DATE);
    EXPECT_TRUE(dialog->GetFirstHandset()->m_Upgrades.empty());
}

struct RefusalCase {
    const char* appHw;
    const wchar_t* text;
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.appHw;
}

class CompatibilityRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(CompatibilityRefusal, ShowsTheRefusalAndPlansNothing)
{
    PrivateDirectory dir;
    // Every version is old, so only the hardware check can stop the plan.
    auto dialog = Plan(dir, MakePlannedHandset(MODE_PHONE, kAllOld, GetParam().appHw));
    EXPECT_EQ(dialog->GetState(), Dlg::STATE_ERROR);
    EXPECT_EQ(dialog->InfoText().GetWindowText(), GetParam().text);
    EXPECT_FALSE(dialog->StartButton().IsWindowEnabled());
    EXPECT_TRUE(dialog->GetFirstHandset()->m_Upgrades.empty());
    // The refusal comes before any version comparison.
    EXPECT_FALSE(dir.RunLogHas("Comparing versions"));
    EXPECT_FALSE(dir.RunLogHas("m_strUpgradeFlags: lbatk"));
}

INSTANTIATE_TEST_SUITE_P(Results, CompatibilityRefusal,
                         ::testing::Values(RefusalCase{"HWOLD", L"This handset is too old to support this upgrade."},
                                           RefusalCase{"HWNEW", L"This handset is too new to support this upgrade."},
                                           RefusalCase{"HW999", L"Unable to determine whether handset supports this "
                                                                L"upgrade."}));

TEST(Planning, AnOlderGenerationHandsetIsShownUpToDateWithoutAnyCheck)
{
    PrivateDirectory dir;
    // Old versions and old hardware, yet the older type skips both checks.
    auto dialog = Plan(dir, MakePlannedHandset(MODE_PHONE, kAllOld, "HWOLD", HANDSET_TYPE_QUILL));
    EXPECT_EQ(dialog->GetState(), Dlg::STATE_UP_TO_DATE);
    // This type logs as 0; the current type logs as 4.
    EXPECT_TRUE(dir.RunLogHas("Handset Type 0, Mode 0"));
    EXPECT_FALSE(dir.RunLogHas("Compatibility result:"));
    EXPECT_FALSE(dir.RunLogHas("Comparing versions"));
}

TEST(Planning, AnEmptyScanShowsNoHandset)
{
    PrivateDirectory dir;
    // nullptr makes the scan add nothing.
    auto dialog = Plan(dir, nullptr);
    EXPECT_EQ(dialog->GetState(), Dlg::STATE_NO_HANDSET);
}

TEST(Planning, LogsTheVersionComparison)
{
    PrivateDirectory dir;
    auto dialog = Plan(dir, MakePlannedHandset(MODE_PHONE, kAllOld));
    // Compared in the order loader, application, ATmega, transceiver, combined key, the same order
    // as the letters l b a t k.
    EXPECT_TRUE(dir.RunLogHasInOrder(
        {"Comparing versions", "Loader current: FFF0 upgrade: FFFE", "App current: 9000_1 upgrade: 9999_3",
         "Atmega current: 9000 upgrade: 9580", "Trx current: DB16000 upgrade: DB17001",
         "Combined key current: RU16000 upgrade: RU17002", "m_strUpgradeFlags: lbatk"}));
}

TEST(Planning, RealStepsForEveryLetter)
{
    PrivateDirectory dir;
    // false gives real step objects, so their names can be read; all six letters are forced.
    auto dialog = Plan(dir, MakePlannedHandset(MODE_PHONE, {}), L"-u:lbatkr", false);
    const auto& steps = dialog->GetFirstHandset()->m_Upgrades;
    ASSERT_EQ(steps.size(), 6u);
    EXPECT_EQ(steps[0]->GetName(), L"Application processor bootloader update");
    EXPECT_EQ(steps[1]->GetName(), L"Application processor firmware update");
    EXPECT_EQ(steps[2]->GetName(), L"Auxiliary processor firmware update");
    EXPECT_EQ(steps[3]->GetName(), L"Transceiver processor firmware update");
    EXPECT_EQ(steps[4]->GetName(), L"Update version information");
    EXPECT_EQ(steps[5]->GetName(), L"Automated re-scan for required updates");
    // The rescan step adds no weight: 5+5+2+5+0+0 = 17.
    EXPECT_EQ(dialog->TotalWeight(), 17);
}

// ---------------------------------------------------------------------------------------
// Running a plan

// Starts the plan of a handset on charger; returns the dialog in state 4 or 6.
std::unique_ptr<TestDialog> StartPlan(const PrivateDirectory& dir, std::unique_ptr<CHandset> handset,
                                      const std::wstring& options = L"")
{
    auto dialog = Plan(dir, std::move(handset), options);
    // The handset is on charger, so one press starts a planned upgrade or recovery.
    dialog->PressStart();
    dialog->Pump();
    return dialog;
}

// The running step's handsets report the end of a per-handset step.
void FinishStep(TestDialog& dialog, CHandset* handset, int type, int result)
{
    // Only the ATmega, transceiver and key steps keep a per-handset result and done flag; the
    // loader and application steps have no check to feed.
    switch (type) {
    case UPGRADE_ATMEGA:
        handset->m_nAtmegaResult = result;
        handset->m_bAtmegaDone = 1;
        break;
    case UPGRADE_TRANSCEIVER:
        handset->m_nTrxResult = result;
        handset->m_bTrxDone = 1;
        break;
    case UPGRADE_VERSION_KEYS:
        handset->m_nKeysResult = result;
        handset->m_bKeysDone = 1;
        break;
    default:
        break;
    }
}

TEST(RunningAPlan, TheProgressOfTheWorkedExample)
{
    MessageBoxRecorder boxes;
    PrivateDirectory dir;
    auto dialog = StartPlan(dir, MakePlannedHandset(MODE_PHONE, kAllOld));
    CHandset* handset = dialog->GetFirstHandset();
    ASSERT_EQ(dialog->GetState(), Dlg::STATE_UPGRADING);
    auto& created = dialog->Created();
    // Five steps: loader, application, ATmega, transceiver and keys.
    ASSERT_EQ(created.size(), 5u);

    // Loader and application: each reports 100 and completes (BlueCore steps have no check).
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(created[static_cast<std::size_t>(i)]->m_nStarts.load(), 1);
        // Reporting 100 and completing sets the restart-wait timer; advancing 10 000 ms fires it
        // and starts the next step.
        dialog->UpdateProgress(100);
        dialog->UpgradeComplete();
        dialog->Pump();
        EXPECT_TRUE(dialog->IsTimerSet(TIMER_RESTART_WAIT));
        dialog->Advance(10000);
    }
    // 5 + 5 = 10 after the loader and application.
    EXPECT_EQ(dialog->DoneWeight(), 10);
    EXPECT_EQ(dialog->CurrentStep(), 2);
    ASSERT_EQ(created[2]->m_nStarts.load(), 1);
    EXPECT_TRUE(dir.RunLogHas("Processing 'Fake step', upgrade 3 of 5."));

    // Halfway through the ATmega step: (0.5 x 2 + 10) x 94 / 17 = 60.8.
    dialog->UpdateProgress(50);
    dialog->Pump();
    EXPECT_EQ(dialog->Progress().GetPos(), 60);
    EXPECT_TRUE(dir.RunLogHas("Upgrade progress 60%"));

    // A lower report never moves the bar back.
    dialog->UpdateProgress(0);
    dialog->Pump();
    EXPECT_EQ(dialog->Progress().GetPos(), 60);
    // The log still shows the computed (0 x 2 + 10) x 94 / 17 = 55.3, cut to 55, while the bar
    // stays at 60.
    EXPECT_TRUE(dir.RunLogHas("Upgrade progress 55%"));

    FinishStep(*dialog, handset, UPGRADE_ATMEGA, 1);
    dialog->UpgradeComplete();
    dialog->Advance(10000);
    // Transceiver: the last weighted step at 100 fills the bar to 94, not 100.
    dialog->UpdateProgress(100);
    dialog->Pump();
    // (1 x 5 + 12) x 94 / 17 = 94; the steps fill at most 94, and only completion sets 100.
    EXPECT_EQ(dialog->Progress().GetPos(), 94);
    FinishStep(*dialog, handset, UPGRADE_TRANSCEIVER, 1);
    dialog->UpgradeComplete();
    dialog->Advance(10000);
    // Version keys carry no weight.
    dialog->UpdateProgress(100);
    dialog->Pump();
    EXPECT_EQ(dialog->Progress().GetPos(), 94);
    FinishStep(*dialog, handset, UPGRADE_VERSION_KEYS, 1);
    dialog->UpgradeComplete();
    dialog->Pump();

    // The ten-second wait still runs after the last step.
    dialog->Advance(9900);
    EXPECT_FALSE(dialog->Closed());
    EXPECT_EQ(dialog->GetState(), Dlg::STATE_UPGRADING);
    // At 10 000 ms the wait ends: the state goes to complete, the bar to 100, one message box
    // appears and the dialog closes.
    dialog->Advance(100);
    EXPECT_EQ(dialog->GetState(), Dlg::STATE_COMPLETE);
    EXPECT_EQ(dialog->Progress().GetPos(), 100);
    EXPECT_TRUE(dialog->Closed());
    ASSERT_EQ(boxes.Texts().size(), 1u);
    EXPECT_EQ(boxes.Texts()[0], L"Upgrade completed successfully.  Application will exit.");
    for (const auto& step : created)
        EXPECT_EQ(step->m_nStarts.load(), 1);
}

TEST(RunningAPlan, UpgradeCompleteLogsTheChecksAndWaits)
{
    PrivateDirectory dir;
    auto dialog = StartPlan(dir, MakePlannedHandset(MODE_TRX_UPGRADE, {}));
    CHandset* handset = dialog->GetFirstHandset();
    ASSERT_EQ(dialog->GetState(), Dlg::STATE_RECOVERING);
    FinishStep(*dialog, handset, UPGRADE_TRANSCEIVER, 1);
    // Called on another thread as a worker would call it; Pump then runs whatever it posted to the
    // dialog.
    std::thread worker([&] { dialog->UpgradeComplete(); });
    worker.join();
    dialog->Pump();
    EXPECT_TRUE(dir.RunLogHasInOrder({"CZarnUpgradeToolDlg::UpgradeComplete()", "Checking Trx Upgrades",
                                      "Cont: 1, handsets 1", "Waiting for handset to restart ... "}));
    EXPECT_EQ(handset->m_nMode.load(), MODE_PHONE); // it restarts into phone mode
    // WaitTicks starts at 10, counted down by the tick timer while the restart timer runs.
    EXPECT_EQ(dialog->WaitTicks(), 10);
    EXPECT_TRUE(dialog->IsTimerSet(TIMER_WAIT_TICK));
    EXPECT_TRUE(dialog->IsTimerSet(TIMER_RESTART_WAIT));
    // The transceiver's weight 5 is added once the step completes.
    EXPECT_EQ(dialog->DoneWeight(), 5);
}

TEST(RunningAPlan, AFailedKeyStepOnTheOnlyHandsetEndsInTheLocateError)
{
    PrivateDirectory dir;
    // Only the combined key differs, so the plan is a single key step.
    auto dialog = StartPlan(dir, MakePlannedHandset(MODE_PHONE, {"RU16999"}));
    CHandset* handset = dialog->GetFirstHandset();
    ASSERT_EQ(dialog->GetState(), Dlg::STATE_UPGRADING);
    // Result 0 drops the handset, and with none left the upgrade fails.
    FinishStep(*dialog, handset, UPGRADE_VERSION_KEYS, 0);
    std::thread worker([&] { dialog->UpgradeComplete(); });
    worker.join();
    dialog->Pump();
    EXPECT_TRUE(dir.RunLogHasInOrder({"Checking key Upgrades", "Cont: 1, handsets 0", "No more handsets left!",
                                      "ShowError"}));
    EXPECT_EQ(dialog->GetState(), Dlg::STATE_UPGRADE_FAILED);
    EXPECT_EQ(dialog->StateText().GetWindowText(), L"Error - cannot locate handset.");
    EXPECT_EQ(dialog->InfoText().GetWindowText().rfind(L"Upgrade failed due to inability to locate handset", 0), 0u);
    EXPECT_FALSE(dialog->IsTimerSet(TIMER_RESTART_WAIT));
    // The failure sets no restart wait and never closes, even after 20 s.
    dialog->Advance(20000);
    EXPECT_FALSE(dialog->Closed());
}

TEST(RunningAPlan, WithTwoHandsetsTheLastToFinishContinuesOnce)
{
    PrivateDirectory dir;
    dir.Write("CompatibilityFile.txt", kCompatibilityFile);
    // -u:tk applies to the first handset planned; the second is up to date.
    platform::SetCommandLine(L"ZarnUpgradeTool -u:tk");
    TestDialog dialog(1, true);
    CHandset* first = nullptr;
    CHandset* second = nullptr;
    dialog.m_OnScan = [&](TestDialog& d) {
        first = d.Handsets().Add(MakePlannedHandset(MODE_PHONE, {}));
        second = d.Handsets().Add(MakePlannedHandset(MODE_PHONE, {}));
        d.ScanComplete(2);
    };
    dialog.Init();
    dialog.Pump();
    // Both handsets were planned; the letters applied to the first only.
    ASSERT_EQ(StepTypes(first), (std::vector<int>{UPGRADE_TRANSCEIVER, UPGRADE_VERSION_KEYS}));
    EXPECT_TRUE(second->m_Upgrades.empty());
    dialog.PressStart();
    ASSERT_EQ(dialog.GetState(), Dlg::STATE_UPGRADING);
    // The running step serves both handsets.
    ASSERT_EQ(dialog.Created()[0]->m_nHandsets, 2);

    // The first handset's worker finishes: the second is still busy.
    FinishStep(dialog, first, UPGRADE_TRANSCEIVER, 1);
    // With one handset still busy, Cont is 0 and no wait begins.
    dialog.UpgradeComplete();
    EXPECT_TRUE(dir.RunLogHas("Cont: 0, handsets 2"));
    EXPECT_FALSE(dialog.IsTimerSet(TIMER_RESTART_WAIT));

    // Both report at nearly the same time once the second is done: one continuation only.
    FinishStep(dialog, second, UPGRADE_TRANSCEIVER, 0);
    // Two concurrent calls after both are done must give exactly one continuation and one added
    // weight.
    std::thread a([&] { dialog.UpgradeComplete(); });
    std::thread b([&] { dialog.UpgradeComplete(); });
    a.join();
    b.join();
    dialog.Pump();
    EXPECT_EQ(dir.RunLogCount("Waiting for handset to restart ... "), 1u);
    EXPECT_EQ(dialog.DoneWeight(), 5);
    EXPECT_TRUE(dir.RunLogHas("Cont: 1, handsets 1")); // the failed handset was dropped

    // After the wait the key step starts once, for the one remaining handset, which is still the
    // first.
    dialog.Advance(10000);
    ASSERT_EQ(dialog.Created()[1]->m_nStarts.load(), 1);
    EXPECT_EQ(dialog.Created()[1]->m_nHandsets, 1);
    EXPECT_EQ(dialog.GetFirstHandset(), first);
}

TEST(RunningAPlan, ARecoveryPlanContinuesByItselfAfterTheRescan)
{
    PrivateDirectory dir;
    auto dialog = StartPlan(dir, MakePlannedHandset(MODE_TRX_UPGRADE, {}));
    ASSERT_EQ(dialog->GetState(), Dlg::STATE_RECOVERING);
    FinishStep(*dialog, dialog->GetFirstHandset(), UPGRADE_TRANSCEIVER, 1);
    dialog->UpgradeComplete();
    dialog->Advance(10000);
    // The re-scan step is running; it posts the re-scan, and the next scan finds the handset
    // in phone mode with only its version key behind.
    ASSERT_EQ(dialog->Created()[1]->GetUpgradeType(), UPGRADE_RESCAN);
    ASSERT_EQ(dialog->Created()[1]->m_nStarts.load(), 1);
    dialog->m_OnScan = [](TestDialog& d) {
        d.Handsets().ClearList();
        d.Handsets().Add(MakePlannedHandset(MODE_PHONE, {"RU16999"}));
        d.ScanComplete(1);
    };
    // Pump delivers WM_RESCAN, runs the new scan and plans from the versions it finds.
    dialog->PostMessage(WM_RESCAN);
    dialog->Pump();

    // The new key step is the third created and starts without a user press, as the logged button
    // line shows.
    ASSERT_EQ(dialog->Created().size(), 3u);
    EXPECT_EQ(dialog->Created()[2]->GetUpgradeType(), UPGRADE_VERSION_KEYS);
    EXPECT_EQ(dialog->Created()[2]->m_nStarts.load(), 1);
    EXPECT_EQ(dialog->GetState(), Dlg::STATE_UPGRADING);
    EXPECT_TRUE(dir.RunLogHasInOrder({"m_strUpgradeFlags: tr", "m_strUpgradeFlags: k", "Start Upgrade button pressed",
                                      "Processing 'Fake step', upgrade 1 of 1."}));
}

} // namespace
