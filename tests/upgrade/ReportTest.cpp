/*
 * Tests how an upgrade step, driven through RecordingStep, reports to the run log and to the
 * dialog interface. Status and manifest texts are formatted printf-style, logged and forwarded,
 * with the logged copy cut to 999 characters. Errors named by string id reach the dialog only when
 * every id has a text, while progress, completion and wait timers are forwarded to the dialog as
 * given. With a null interface nothing is forwarded and nothing is logged. Each test opens a
 * ScopedRunLog first and reads back through it the texts logged while it runs.
 */
#include "app/Upgrade.h"
#include "resources/StringIds.h"
#include "tests/runlog/RunLogFixture.h"
#include "tests/upgrade/FakeUpgradeInterface.h"
#include "tests/upgrade/RecordingStep.h"

#include <gtest/gtest.h>

#include <string>

using testing_support::ScopedRunLog;

namespace {

// Full text that the cases below expect IDS_CANNOT_LOCATE_HANDSET to resolve to.
const std::wstring kCannotLocate =
    L"Upgrade failed due to inability to locate handset - please disconnect handset from USB, remove and replace "
    L"battery, power handset on, click \"Exit\", reconnect USB, then re-open and re-run the upgrade tool by clicking "
    L"\"Start\".";
const std::wstring kReasonCannotLocate = L"cannot locate handset.";
// An id with no text behind it, so any ShowError given it shows nothing.
constexpr unsigned kNoSuchText = 4242;

} // namespace

TEST(UpgradeReports, status_is_logged_and_forwarded)
{
    ScopedRunLog log;
    FakeUpgradeInterface dialog;
    RecordingStep step(&dialog, 1);
    step.ReportStatus("Erasing sector %d of %d (%s)", 3, 7, "flash");
    // The log holds exactly one entry per report, already formatted with its arguments.
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"Erasing sector 3 of 7 (flash)"});
    EXPECT_EQ(dialog.Statuses(), std::vector<std::string>{"Erasing sector 3 of 7 (flash)"});
}

TEST(UpgradeReports, manifest_is_logged_and_forwarded_with_its_engine)
{
    ScopedRunLog log;
    FakeUpgradeInterface dialog;
    RecordingStep step(&dialog, 0);
    int engineStandIn = 0;
    auto* engine = reinterpret_cast<DFUEngine*>(&engineStandIn);
    step.ReportManifest(engine, "Resetting device %d", 1);
    // A null engine is passed through unchanged, so manifestEngines records both pointers in call
    // order.
    step.ReportManifest(nullptr, "%s", "no engine");
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{"Resetting device 1", "no engine"}));
    EXPECT_EQ(dialog.manifestEngines, (std::vector<DFUEngine*>{engine, nullptr}));
    EXPECT_EQ(dialog.Statuses(), (std::vector<std::string>{"Resetting device 1", "no engine"}));
}

TEST(UpgradeReports, long_status_is_cut_to_999_characters_in_the_log)
{
    ScopedRunLog log;
    FakeUpgradeInterface dialog;
    RecordingStep step(&dialog, 1);
    // 1500 characters is past the log limit: the log keeps only the first 999, while the dialog
    // still sees all 1500.
    const std::string text(1500, 's');
    step.ReportStatus("%s", text.c_str());
    EXPECT_EQ(log.Texts(), std::vector<std::string>{std::string(999, 's')});
    // The dialog gets the format and arguments themselves.
    ASSERT_EQ(dialog.Statuses().size(), 1u);
    EXPECT_EQ(dialog.Statuses()[0], text);
}

TEST(UpgradeReports, errors_by_id_need_their_texts)
{
    ScopedRunLog log;
    // One row per ShowError overload and id combination; rows with shown false leave message,
    // reason and code at their defaults, which are never compared.
    struct Case {
        const char* name;
        std::function<void(CUpgrade&)> call;
        bool shown;
        std::wstring message = {};
        std::wstring reason = {};
        int code = 0;
    };
    const Case cases[] = {
        {"both ids", [](CUpgrade& s) { s.ShowError(IDS_CANNOT_LOCATE_HANDSET, IDS_REASON_CANNOT_LOCATE, 0); }, true,
         kCannotLocate, kReasonCannotLocate, 0},
        {"unknown reason id", [](CUpgrade& s) { s.ShowError(IDS_CANNOT_LOCATE_HANDSET, kNoSuchText, 1); }, false},
        {"unknown message id", [](CUpgrade& s) { s.ShowError(kNoSuchText, IDS_REASON_CANNOT_LOCATE, 1); }, false},
        {"message id and reason text",
         [](CUpgrade& s) { s.ShowError(IDS_CANNOT_LOCATE_HANDSET, std::wstring(L"why"), 5); }, true, kCannotLocate,
         L"why", 5},
        {"unknown message id and reason text", [](CUpgrade& s) { s.ShowError(kNoSuchText, std::wstring(L"why"), 5); }, false},
        {"texts", [](CUpgrade& s) { s.ShowError(std::wstring(L"msg"), std::wstring(L"rsn"), -2); }, true, L"msg", L"rsn", -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh dialog and step for each row, so Errors() holds only that row's call.
        FakeUpgradeInterface dialog;
        RecordingStep step(&dialog, 1);
        c.call(step);
        const auto errors = dialog.Errors();
        // No error at all when either id lacks a text: an unresolved id drops the whole error
        // rather than showing it with an empty part.
        ASSERT_EQ(errors.size(), c.shown ? 1u : 0u);
        if (c.shown) {
            EXPECT_EQ(errors[0].message, c.message);
            EXPECT_EQ(errors[0].reason, c.reason);
            // The code is passed through as given, including a negative value such as -2.
            EXPECT_EQ(errors[0].code, c.code);
        }
    }
}

TEST(UpgradeReports, progress_completion_and_wait_go_to_the_dialog)
{
    ScopedRunLog log;
    FakeUpgradeInterface dialog;
    RecordingStep step(&dialog, 1);
    step.ReportProgress(40);
    step.ReportProgress(100);
    step.NotifyComplete();
    step.StartWaitTimer(10);
    // Each ReportProgress call is forwarded in order, and one NotifyComplete counts once.
    EXPECT_EQ(dialog.percents, (std::vector<int>{40, 100}));
    EXPECT_EQ(dialog.completions, 1);
    EXPECT_EQ(dialog.waits, std::vector<int>{10});
}

TEST(UpgradeReports, without_an_interface_every_report_is_dropped)
{
    ScopedRunLog log;
    // Every report kind, including both ShowError forms, must be accepted when there is no dialog
    // to call.
    RecordingStep step(nullptr, 1);
    step.ReportStatus("status %d", 1);
    step.ReportManifest(nullptr, "manifest");
    step.ReportProgress(10);
    step.NotifyComplete();
    step.StartWaitTimer(10);
    step.ShowError(IDS_CANNOT_LOCATE_HANDSET, IDS_REASON_CANNOT_LOCATE, 0);
    step.ShowError(std::wstring(L"a"), std::wstring(L"b"), 0);
    // Nothing reaches the log either, so status text is not logged when there is no dialog to
    // forward it to.
    EXPECT_TRUE(log.Texts().empty());
}
