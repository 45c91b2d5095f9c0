/*
 * Tests how the dialog reacts to events: errors shown in each state, reports arriving from worker
 * threads, device changes and rescan requests, closing rules, the wait timer, progress, the system
 * menu and status reports. Most tests build a started dialog with PrepareDialog, which holds one
 * handset with a plan of fake steps. Work posted from another thread takes effect only when the
 * test calls Pump. That is why several tests check the state both before and after pumping.
 */
#include "ControllerFixture.h"

#include "resources/StringIds.h"

#include <thread>

namespace {

using namespace testing_support;
using Dlg = CZarnUpgradeToolDlg;

struct ErrorCase {
    // This is the state set before ShowError, and the state ShowError should leave the dialog in.
    int state;
    int stateAfter; // 0: nothing shown
};

void PrintTo(const ErrorCase& c, std::ostream* os)
{
    *os << "state " << c.state << " -> " << c.stateAfter;
}

class ShowErrorByState : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ShowErrorByState, ShowsTheErrorForTheState)
{
    const ErrorCase& c = GetParam();
    PrivateDirectory dir;
    auto prepared = PrepareDialog(dir, MakeHandset());
    TestDialog& dialog = *prepared.dialog;
    dialog.SetState(Dlg::STATE_READY);
    dialog.SetState(c.state);

    // Pump runs whatever ShowError posted; in these tests the call comes from the dialog thread
    // itself.
    dialog.ShowError(std::wstring(L"Something went wrong."), std::wstring(L"a reason."), 7);
    dialog.Pump();

    // The error is logged whatever the state, including the states where nothing is shown.
    EXPECT_TRUE(dir.RunLogHasInOrder({"ShowError", "Something went wrong."}));
    if (c.stateAfter == 0) {
        // Where nothing is shown, both the state and the two texts stay as they were.
        EXPECT_EQ(dialog.GetState(), c.state);
        EXPECT_NE(dialog.StateText().GetWindowText(), L"Error - a reason.");
        EXPECT_NE(dialog.InfoText().GetWindowText(), L"Something went wrong.");
    } else {
        EXPECT_EQ(dialog.GetState(), c.stateAfter);
        EXPECT_EQ(dialog.StateText().GetWindowText(), L"Error - a reason.");
        EXPECT_EQ(dialog.InfoText().GetWindowText(), L"Something went wrong.");
        // Whenever an error is shown, Start is disabled.
        EXPECT_FALSE(dialog.StartButton().IsWindowEnabled());
    }
}

// States 4, 6, 9, 10, 13 and 14 lead to 14; 1 to 3, 5, 7, 8, 11 and 12 lead to 12; 0 and 15 show
// nothing.
INSTANTIATE_TEST_SUITE_P(
    States, ShowErrorByState,
    ::testing::Values(ErrorCase{0, 0}, ErrorCase{1, 12}, ErrorCase{2, 12}, ErrorCase{3, 12}, ErrorCase{4, 14},
                      ErrorCase{5, 12}, ErrorCase{6, 14}, ErrorCase{7, 12}, ErrorCase{8, 12}, ErrorCase{9, 14},
                      ErrorCase{10, 14}, ErrorCase{11, 12}, ErrorCase{12, 12}, ErrorCase{13, 14}, ErrorCase{14, 14},
                      ErrorCase{15, 0}));

TEST(ShowError, ByIdsLoadsBothTexts)
{
    PrivateDirectory dir;
    auto prepared = PrepareDialog(dir, MakeHandset());
    TestDialog& dialog = *prepared.dialog;
    dialog.SetState(Dlg::STATE_UPGRADING);
    dialog.ShowError(IDS_CANNOT_LOCATE_HANDSET, IDS_REASON_CANNOT_LOCATE, 1);
    EXPECT_EQ(dialog.GetState(), Dlg::STATE_UPGRADE_FAILED);
    // The heading is "Error - " followed by the text loaded for the reason id.
    EXPECT_EQ(dialog.StateText().GetWindowText(), L"Error - cannot locate handset.");

    // An id without a text shows nothing at all.
    dialog.SetState(Dlg::STATE_UPGRADING);
    // 9999 has no string, so neither the text nor the state changes, and the dialog stays
    // upgrading.
    dialog.ShowError(IDS_CANNOT_LOCATE_HANDSET, 9999u, 1);
    EXPECT_EQ(dialog.GetState(), Dlg::STATE_UPGRADING);
}

TEST(ShowError, FromAnotherThreadIsLoggedAtOnceAndShownOnTheDialogThread)
{
    PrivateDirectory dir;
    auto prepared = PrepareDialog(dir, MakeHandset());
    TestDialog& dialog = *prepared.dialog;
    dialog.SetState(Dlg::STATE_UPGRADING);

    std::thread worker([&] { dialog.ShowError(std::wstring(L"Worker failed."), std::wstring(L"worker."), 1); });
    worker.join();
    EXPECT_TRUE(dir.RunLogHasInOrder({"ShowError", "Worker failed."}));
    // From a worker thread, the log entry is written at once, but the state and texts change only
    // when the dialog thread pumps.
    EXPECT_EQ(dialog.GetState(), Dlg::STATE_UPGRADING); // not yet: the dialog has not run

    dialog.Pump();
    EXPECT_EQ(dialog.GetState(), Dlg::STATE_UPGRADE_FAILED);
    EXPECT_EQ(dialog.InfoText().GetWindowText(), L"Worker failed.");
}

TEST(ShowError, ReportsFromOneThreadTakeEffectInTheirOrder)
{
    PrivateDirectory dir;
    auto prepared = PrepareDialog(dir, MakeHandset());
    TestDialog& dialog = *prepared.dialog;
    dialog.SetState(Dlg::STATE_UPGRADING);

    // Reports queued from one thread are applied in order when pumped. The second error therefore
    // overwrites the first, while progress and the wait timer still take effect.
    std::thread worker([&] {
        dialog.SetProgress(30);
        dialog.ShowError(std::wstring(L"First."), std::wstring(L"one."), 1);
        dialog.ShowError(std::wstring(L"Second."), std::wstring(L"two."), 1);
        dialog.StartWaitTimer(4);
    });
    worker.join();
    dialog.Pump();
    EXPECT_EQ(dialog.InfoText().GetWindowText(), L"Second.");
    EXPECT_EQ(dialog.StateText().GetWindowText(), L"Error - two.");
    EXPECT_EQ(dialog.Progress().GetPos(), 30);
    EXPECT_EQ(dialog.WaitTicks(), 4);
}

struct DeviceChangeCase {
    int state;
    // This records whether a device change in `state` should start a new scan.
    bool rescans;
};

void PrintTo(const DeviceChangeCase& c, std::ostream* os)
{
    *os << "state " << c.state << (c.rescans ? " rescans" : " stays");
}

class DeviceChangeByState : public ::testing::TestWithParam<DeviceChangeCase> {};

TEST_P(DeviceChangeByState, ScansAgainOnlyWhenNoWorkIsUnderWay)
{
    const DeviceChangeCase& c = GetParam();
    PrivateDirectory dir;
    auto prepared = PrepareDialog(dir, MakeHandset());
    TestDialog& dialog = *prepared.dialog;
    dialog.SetState(c.state);
    // m_nScans counts StartScan calls on TestDialog, so the difference shows whether the device
    // change scanned.
    const int scans = dialog.m_nScans;

    dialog.PostMessage(platform::WM_DEVICECHANGE);
    dialog.Pump();

    EXPECT_TRUE(dir.RunLogHas("WM_DEVICECHANGE"));
    if (c.rescans) {
        EXPECT_TRUE(dir.RunLogHasInOrder({"WM_DEVICECHANGE", "Beginning new enumeration"}));
        EXPECT_EQ(dialog.GetState(), Dlg::STATE_SEARCHING);
        EXPECT_EQ(dialog.m_nScans, scans + 1);
        // The rest of the plan is released with the new scan.
        EXPECT_TRUE(prepared.handset->m_Upgrades.empty());
    } else {
        EXPECT_TRUE(dir.RunLogHas("No action in state " + std::to_string(c.state)));
        EXPECT_EQ(dialog.GetState(), c.state);
        EXPECT_EQ(dialog.m_nScans, scans);
        // When no scan happens, the two fake steps from PrepareDialog stay in the handset's plan.
        EXPECT_EQ(prepared.handset->m_Upgrades.size(), 2u);
    }
}

// A rescan happens in states 3, 5 and 7 to 12; none happens in 1, 2, 4, 6 and 14.
INSTANTIATE_TEST_SUITE_P(States, DeviceChangeByState,
                         ::testing::Values(DeviceChangeCase{1, false}, DeviceChangeCase{2, false},
                                           DeviceChangeCase{3, true}, DeviceChangeCase{4, false},
                                           DeviceChangeCase{5, true}, DeviceChangeCase{6, false},
                                           DeviceChangeCase{7, true}, DeviceChangeCase{8, true},
                                           DeviceChangeCase{9, true}, DeviceChangeCase{10, true},
                                           DeviceChangeCase{11, true}, DeviceChangeCase{12, true},
                                           DeviceChangeCase{14, false}));

TEST(DeviceChange, AfterAStartUpFailureScansLikeAnyError)
{
    PrivateDirectory dir;
    // No compatibility file is written, so Init ends in STATE_ERROR without scanning. The count of
    // 1 below comes from the device change alone.
    TestDialog dialog; // no compatibility file
    dialog.Init();
    ASSERT_EQ(dialog.GetState(), Dlg::STATE_ERROR);
    dialog.PostMessage(platform::WM_DEVICECHANGE);
    dialog.Pump();
    EXPECT_EQ(dialog.GetState(), Dlg::STATE_SEARCHING);
    EXPECT_EQ(dialog.m_nScans, 1);
}

TEST(Rescan, TheRescanMessageBeginsANewScan)
{
    PrivateDirectory dir;
    auto prepared = PrepareDialog(dir, MakeHandset());
    TestDialog& dialog = *prepared.dialog;
    dialog.SetState(Dlg::STATE_UPGRADING);
    // WM_RESCAN starts a scan from the upgrading state and drops the remaining plan.
    dialog.PostMessage(WM_RESCAN);
    dialog.Pump();
    EXPECT_EQ(dialog.GetState(), Dlg::STATE_SEARCHING);
    EXPECT_TRUE(prepared.handset->m_Upgrades.empty());
}

TEST(ScanComplete, IsHandledOnTheDialogThread)
{
    PrivateDirectory dir;
    // No handset is added, so the scan result finds an empty inventory.
    auto prepared = PrepareDialog(dir, nullptr);
    TestDialog& dialog = *prepared.dialog;
    // ScanComplete from the scan thread only posts; the state changes when Pump handles it.
    std::thread scan([&] { dialog.ScanComplete(0); });
    scan.join();
    EXPECT_EQ(dialog.GetState(), Dlg::STATE_SEARCHING);
    dialog.Pump();
    EXPECT_EQ(dialog.GetState(), Dlg::STATE_NO_HANDSET);
    EXPECT_TRUE(dir.RunLogHas("Determining required upgrades"));
}

// Closing: Exit asks during an upgrade or recovery; the close box only during an upgrade
// whose step cannot be aborted.
struct CloseCase {
    unsigned command; // IDOK (Exit) or IDCANCEL (close box, Escape)
    int state;
    // This is passed as the fake step's CanAbort result.
    int canAbort;
    bool asks;
};

void PrintTo(const CloseCase& c, std::ostream* os)
{
    *os << (c.command == platform::IDOK ? "exit" : "close") << " in state " << c.state << " canAbort " << c.canAbort;
}

class ClosingRules : public ::testing::TestWithParam<CloseCase> {};

TEST_P(ClosingRules, AsksOnlyWhereClosingCouldHarmTheHandset)
{
    const CloseCase& c = GetParam();
    // Each answer gets a fresh dialog and log folder, so one answer's close cannot affect the
    // next.
    for (int answer : {platform::kAnswerNo, platform::kAnswerCancel, platform::kAnswerYes}) {
        MessageBoxRecorder boxes(answer);
        PrivateDirectory dir;
        // The plan starts empty, so the single step added below is the only one whose CanAbort is
        // consulted.
        auto prepared = PrepareDialog(dir, MakeHandset(), 0);
        TestDialog& dialog = *prepared.dialog;
        prepared.handset->m_Upgrades.push_back(std::make_shared<FakeStep>(&dialog, UPGRADE_TRANSCEIVER, c.canAbort));
        dialog.SetState(c.state);

        dialog.Send(platform::WM_COMMAND, c.command);

        if (c.asks) {
            ASSERT_EQ(boxes.Texts().size(), 1u);
            EXPECT_EQ(boxes.Texts()[0],
                      L"Upgrade in progress - are you sure you wish to close?  Handset operation may be impaired!");
            EXPECT_EQ(boxes.Buttons()[0], platform::MessageButtons::YesNoCancel);
            EXPECT_EQ(boxes.Icons()[0], platform::MessageIcon::Question);
            EXPECT_TRUE(dir.RunLogHas("AfxMessageBox"));
            // Only "yes" closes; "no" and "cancel" keep the dialog open.
            EXPECT_EQ(dialog.Closed(), answer == platform::kAnswerYes);
        } else {
            EXPECT_TRUE(boxes.Texts().empty());
            EXPECT_TRUE(dialog.Closed());
        }
    }
}

// Exit asks in states 4 and 6 whatever CanAbort returns. The close box asks only in state 4 with
// CanAbort 0. All other cases close straight away.
INSTANTIATE_TEST_SUITE_P(Cases, ClosingRules,
                         ::testing::Values(CloseCase{platform::IDOK, 4, 0, true}, CloseCase{platform::IDOK, 6, 0, true},
                                           CloseCase{platform::IDOK, 4, 1, true}, CloseCase{platform::IDOK, 3, 0, false},
                                           CloseCase{platform::IDOK, 12, 0, false},
                                           CloseCase{platform::IDOK, 14, 0, false},
                                           CloseCase{platform::IDCANCEL, 4, 0, true},
                                           CloseCase{platform::IDCANCEL, 4, 1, false},
                                           CloseCase{platform::IDCANCEL, 6, 0, false},
                                           CloseCase{platform::IDCANCEL, 3, 0, false}));

TEST(Closing, InformAndExitClosesWithoutAskingAndClosesTheLog)
{
    MessageBoxRecorder boxes(platform::kAnswerNo);
    PrivateDirectory dir;
    auto prepared = PrepareDialog(dir, MakeHandset());
    TestDialog& dialog = *prepared.dialog;
    dialog.SetState(Dlg::STATE_UPGRADING);

    // The text gets "  Application will exit." appended and is shown with the error icon. The
    // dialog then marks itself exiting and posts IDCANCEL.
    dialog.InformAndExit(L"Done here.", false);
    ASSERT_EQ(boxes.Texts().size(), 1u);
    EXPECT_EQ(boxes.Texts()[0], L"Done here.  Application will exit.");
    EXPECT_EQ(boxes.Icons()[0], platform::MessageIcon::Error);
    EXPECT_TRUE(dialog.Exiting());
    EXPECT_TRUE(dir.RunLogHasInOrder({"InformAndExit", "Done here."}));

    dialog.Pump(); // the posted IDCANCEL
    EXPECT_TRUE(dialog.Closed());
    // Because the dialog is exiting, IDCANCEL closes it without the upgrade question that state 4
    // would otherwise ask.
    EXPECT_EQ(boxes.Texts().size(), 1u); // no question although an upgrade state
    LogText("after the log was closed");
    // Closing the dialog also closed the run log, so later LogText calls are not written to it.
    EXPECT_FALSE(dir.RunLogHas("after the log was closed"));
}

TEST(Closing, UpgradeSucceededShowsCompleteAndExits)
{
    MessageBoxRecorder boxes;
    PrivateDirectory dir;
    auto prepared = PrepareDialog(dir, MakeHandset());
    TestDialog& dialog = *prepared.dialog;
    dialog.SetState(Dlg::STATE_UPGRADING);
    // UpgradeSucceeded posts its work. After the pump the state is complete, progress is at 100,
    // the information box is shown and the dialog is closed.
    dialog.UpgradeSucceeded();
    dialog.Pump();
    EXPECT_EQ(dialog.GetState(), Dlg::STATE_COMPLETE);
    ASSERT_EQ(boxes.Texts().size(), 1u);
    EXPECT_EQ(boxes.Texts()[0], L"Upgrade completed successfully.  Application will exit.");
    EXPECT_EQ(boxes.Icons()[0], platform::MessageIcon::Information);
    EXPECT_EQ(dialog.Progress().GetPos(), 100);
    EXPECT_TRUE(dialog.Closed());
}

TEST(WaitTimer, CountsOneTickASecondAndStops)
{
    PrivateDirectory dir;
    auto prepared = PrepareDialog(dir, MakeHandset());
    TestDialog& dialog = *prepared.dialog;
    // Advance moves the manual clock in 100 ms steps and pumps after each, so one tick is counted
    // per 1000 ms. After the third tick the count stays at 3, and the next tick kills the timer.
    dialog.StartWaitTimer(3);
    EXPECT_TRUE(dialog.IsTimerSet(TIMER_WAIT_TICK));
    EXPECT_EQ(dialog.WaitTicksDone(), 0);
    dialog.Advance(1000);
    EXPECT_EQ(dialog.WaitTicksDone(), 1);
    dialog.Advance(2000);
    EXPECT_EQ(dialog.WaitTicksDone(), 3);
    EXPECT_TRUE(dialog.IsTimerSet(TIMER_WAIT_TICK));
    dialog.Advance(1000); // the tick after the last kills the timer
    EXPECT_EQ(dialog.WaitTicksDone(), 3);
    EXPECT_FALSE(dialog.IsTimerSet(TIMER_WAIT_TICK));
}

TEST(WaitTimer, RestartingResetsTheCount)
{
    PrivateDirectory dir;
    auto prepared = PrepareDialog(dir, MakeHandset());
    TestDialog& dialog = *prepared.dialog;
    dialog.StartWaitTimer(10);
    dialog.Advance(2000);
    EXPECT_EQ(dialog.WaitTicksDone(), 2);
    // Restarting resets the done count to 0 and replaces the total with the new one.
    dialog.StartWaitTimer(5);
    EXPECT_EQ(dialog.WaitTicksDone(), 0);
    EXPECT_EQ(dialog.WaitTicks(), 5);
    dialog.StopWaitTimer();
    EXPECT_FALSE(dialog.IsTimerSet(TIMER_WAIT_TICK));
}

TEST(Progress, ReportsFromAWorkerMoveTheBarOnTheDialogThread)
{
    PrivateDirectory dir;
    auto prepared = PrepareDialog(dir, MakeHandset());
    TestDialog& dialog = *prepared.dialog;
    std::thread worker([&] { dialog.SetProgress(42); });
    worker.join();
    // The worker's value is only posted, so the bar reads 0 until the dialog thread pumps.
    EXPECT_EQ(dialog.Progress().GetPos(), 0);
    dialog.Pump();
    EXPECT_EQ(dialog.Progress().GetPos(), 42);
}

} // namespace

namespace {

TEST(SystemMenu, OffersTheAboutBox)
{
    MessageBoxRecorder boxes;
    PrivateDirectory dir;
    auto prepared = PrepareDialog(dir, nullptr);
    TestDialog& dialog = *prepared.dialog;
    const auto& menu = dialog.SystemMenu();
    // The system menu holds one separator (id 0) followed by the about entry.
    ASSERT_EQ(menu.size(), 2u);
    EXPECT_EQ(menu[0].id, 0u); // separator
    EXPECT_EQ(menu[1].id, IDM_ABOUTBOX);
    EXPECT_EQ(menu[1].text, L"&About Tessary Dravik Push-to-Talk Software Upgrade Tool");

    dialog.Send(platform::WM_SYSCOMMAND, IDM_ABOUTBOX);
    dialog.Send(platform::WM_SYSCOMMAND, 0xF020); // minimise: nothing of ours
    ASSERT_EQ(boxes.Texts().size(), 1u);
    EXPECT_EQ(boxes.Texts()[0], L"Tessary Dravik Push-to-Talk Software Upgrade Tool, Version 1.0");
    EXPECT_FALSE(dialog.Closed());
    // SC_CLOSE closes the dialog, while the system command sent before it did not.
    dialog.Send(platform::WM_SYSCOMMAND, platform::SC_CLOSE); // the close box closes
    EXPECT_TRUE(dialog.Closed());
}

} // namespace

namespace {

// ReportStatus and ReportManifest take a va_list, so these variadic wrappers build one the way a
// real caller would.
void CallReportStatus(CZarnUpgradeToolDlg& dialog, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    dialog.ReportStatus(format, args);
    va_end(args);
}

void CallReportManifest(CZarnUpgradeToolDlg& dialog, DFUEngine* engine, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    dialog.ReportManifest(engine, format, args);
    va_end(args);
}

TEST(Reports, StatusFromAWorkerRefreshesTheBarAndFromTheDialogThreadNothing)
{
    PrivateDirectory dir;
    auto prepared = PrepareDialog(dir, MakeHandset());
    TestDialog& dialog = *prepared.dialog;
    // On the dialog thread, a report posts nothing, even with text longer than the buffer. From a
    // worker it posts exactly one refresh message.
    const std::string longText(3000, 'x'); // longer than the 1024-character buffer
    CallReportStatus(dialog, "%s %d", longText.c_str(), 5);
    EXPECT_EQ(dialog.PumpMessages(), 0u);
    std::thread worker([&] { CallReportStatus(dialog, "status %d", 7); });
    worker.join();
    EXPECT_EQ(dialog.PumpMessages(), 1u);
}

TEST(Reports, ManifestTextWithoutAnEngineOnlyRefreshes)
{
    PrivateDirectory dir;
    auto prepared = PrepareDialog(dir, MakeHandset());
    TestDialog& dialog = *prepared.dialog;
    // With no engine, a manifest report only triggers a refresh: one message from a worker, none
    // from the dialog thread.
    std::thread worker([&] { CallReportManifest(dialog, nullptr, "no engine %d", 1); });
    worker.join();
    EXPECT_EQ(dialog.PumpMessages(), 1u);
    CallReportManifest(dialog, nullptr, "on the dialog thread");
    EXPECT_EQ(dialog.PumpMessages(), 0u);
}

} // namespace
