/*
 * Tests the steps that end an upgrade plan. It checks that version keys are written over a
 * pseudo-terminal peer that answers AT commands, that the re-scan step posts one message per
 * handset to the main window, and the fixed name, type, weight and abort flag of each step class.
 * Each fixture test runs in the run log's folder with TESSARY_SIM unset, so ports are not routed
 * to the simulator's sockets. RunForOne starts a step through StartUpgrade and waits until the
 * handset's worker-thread handle clears. Results are then read from handset fields, the
 * FakeUpgradeInterface records, the lines the peer received and the run log.
 */
#include "app/DialogMessages.h"
#include "platform/Dialog.h"
#include "platform/MainWindow.h"
#include "platform/StringTable.h"
#include "resources/StringIds.h"
#include "tests/discovery/PtyPeer.h"
#include "tests/runlog/RunLogFixture.h"
#include "tests/upgrade/FakeUpgradeInterface.h"
#include "tests/upgrade/RecordingStep.h"
#include "upgrade/UpgradeAtmega.h"
#include "upgrade/UpgradeBlueCoreApplication.h"
#include "upgrade/UpgradeBlueCoreLoader.h"
#include "upgrade/UpgradeRestart.h"
#include "upgrade/UpgradeTransceiver.h"
#include "upgrade/WriteKeys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>

using testing_support::PtyPeer;
using testing_support::ScopedRunLog;

namespace {

// Port 17 matches the "[17]" in the expected log line and the TRELINK_COM17 variable set below.
constexpr int kCom = 17;
// The exact key command without its trailing "\r"; the peer's received lines are compared against
// it without the carriage return.
const char kKeys[] = "AT+PSKVER=RU17002,0,STxxxxx,DB17001,9580,65534";

// Runs in a private folder: the serial library writes its trace file to the current one.
class ClosingSteps : public ::testing::Test {
protected:
    // Remembers the current directory so TearDown can restore it, then moves into the log folder
    // where the serial library writes its trace file.
    void SetUp() override
    {
        m_Cwd = std::filesystem::current_path();
        std::filesystem::current_path(log.Dir());
        ::unsetenv("TESSARY_SIM");
    }
    void TearDown() override { std::filesystem::current_path(m_Cwd); }

    ScopedRunLog log;

private:
    std::filesystem::path m_Cwd;
};

// Runs `step` for `handset` through the runner and waits until its worker has ended.
void RunForOne(const std::shared_ptr<CUpgrade>& step, CHandset& handset)
{
    // These ASSERTs return only from this helper; the caller's checks still run. The 120 s limit
    // covers cases where the step waits out a serial time-out, such as a missing answer.
    ASSERT_EQ(step->StartUpgrade({&handset}), 1);
    ASSERT_TRUE(WaitUntil([&] { return !handset.m_hWorkerThread.IsSet(); }, std::chrono::seconds(120)));
}

// Records every message delivered to WindowProc, under a lock; Messages returns a copy.
class RecordingDialog : public platform::Dialog {
public:
    std::vector<platform::Message> Messages()
    {
        std::lock_guard lock(m_Lock);
        return m_Messages;
    }

protected:
    std::intptr_t WindowProc(const platform::Message& message) override
    {
        std::lock_guard lock(m_Lock);
        m_Messages.push_back(message);
        return 0;
    }

private:
    std::mutex m_Lock;
    std::vector<platform::Message> m_Messages;
};

} // namespace

TEST(VersionKeys, command_carries_the_built_in_versions_and_the_decimal_loader_version)
{
    EXPECT_EQ(CWriteKeys::VersionKeyCommand(), std::string(kKeys) + "\r");
}

TEST_F(ClosingSteps, version_keys_are_written_and_the_handset_restarted_only_when_accepted)
{
    // A null keysAnswer makes the peer send nothing back. result is both the expected
    // m_nKeysResult and the number of AT+REBOOT commands, so it is 0 or 1.
    struct Case {
        const char* name;
        int mode;
        const char* keysAnswer; // null: no answer at all
        int result;
    };
    const Case cases[] = {
        {"accepted, no AT check in transceiver upgrade mode", MODE_TRX_UPGRADE, "\r\nOK\r\n", 1},
        {"accepted after the connection check in phone mode", MODE_PHONE, "\r\nOK\r\n", 1},
        {"refused with ERROR", MODE_DFU, "\r\nERROR\r\n", 0},
        {"no answer within the time-out", MODE_ATMEGA_UPGRADE, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The peer answers the key command with the case's reply, stays silent on AT+REBOOT, and
        // answers OK to anything else, such as the connection check in phone mode.
        PtyPeer peer(kCom, [&](const std::string& line) -> std::string {
            if (line.rfind("AT+PSKVER=", 0) == 0)
                return c.keysAnswer != nullptr ? c.keysAnswer : "";
            if (line == "AT+REBOOT")
                return ""; // restarts without a word
            return "\r\nOK\r\n";
        });
        ASSERT_TRUE(peer.Ok());
        FakeUpgradeInterface dialog;
        CHandset handset(HANDSET_TYPE_CURRENT, kCom, "", c.mode);
        // The log is shared across cases, so only entries added after this point are taken as this
        // run's lines.
        const std::size_t logBefore = log.Texts().size();
        RunForOne(std::make_shared<CWriteKeys>(&dialog), handset);

        const auto lines = peer.Lines();
        const auto texts = log.Texts();
        const std::vector<std::string> run(texts.begin() + static_cast<std::ptrdiff_t>(logBefore), texts.end());
        EXPECT_EQ(handset.m_bKeysDone, 1);
        EXPECT_EQ(handset.m_nKeysResult, c.result) << ::testing::PrintToString(run);
        EXPECT_EQ(dialog.completions, 1);
        // The key command is sent exactly once in every case. AT+REBOOT is sent only when the keys
        // were accepted, and then as the last line.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), kKeys), 1);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "AT+REBOOT"), c.result);
        if (c.result == 1) {
            // Nothing follows the restart command.
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), "AT+REBOOT");
        }
        // Success logs the restart write once; failure logs "Write Keys failed" once (1 - result
        // gives 1 for a failure).
        EXPECT_EQ(std::count(run.begin(), run.end(), "Write [17]: AT+REBOOT\r"), c.result);
        EXPECT_EQ(std::count(run.begin(), run.end(), "Write Keys failed"), 1 - c.result);
        const auto errors = dialog.Errors();
        // A failure reports exactly one error, using the cannot-locate message and reason from the
        // string table, with code 0.
        ASSERT_EQ(errors.size(), c.result == 1 ? 0u : 1u);
        if (!errors.empty()) {
            std::wstring message, reason;
            ASSERT_TRUE(platform::LoadString(IDS_CANNOT_LOCATE_HANDSET, message));
            ASSERT_TRUE(platform::LoadString(IDS_REASON_CANNOT_LOCATE, reason));
            EXPECT_EQ(errors[0].message, message);
            EXPECT_EQ(errors[0].reason, reason);
            EXPECT_EQ(errors[0].code, 0);
        }
    }
}

// TRELINK_COM17 points at a path that does not exist, so the port cannot open. The step still
// marks the keys done with result 0, completes once, reports one error and logs the failure.
TEST_F(ClosingSteps, version_keys_are_not_sent_when_the_port_does_not_open)
{
    ::setenv("TRELINK_COM17", (log.Dir() / "no-such-tty").c_str(), 1);
    FakeUpgradeInterface dialog;
    CHandset handset(HANDSET_TYPE_CURRENT, kCom, "", MODE_TRX_UPGRADE);
    RunForOne(std::make_shared<CWriteKeys>(&dialog), handset);
    EXPECT_EQ(handset.m_bKeysDone, 1);
    EXPECT_EQ(handset.m_nKeysResult, 0);
    EXPECT_EQ(dialog.completions, 1);
    EXPECT_EQ(dialog.Errors().size(), 1u);
    EXPECT_TRUE(log.Contains("Write Keys failed"));
}

// The main window is set while the step runs and cleared after both workers end. Pumping then
// delivers exactly two messages, 0x500 with zero parameters. No completion is reported, and the
// first handset keeps its mode.
TEST_F(ClosingSteps, rescan_posts_one_message_per_handset_and_never_completes)
{
    RecordingDialog window;
    platform::SetMainWindow(&window);
    FakeUpgradeInterface dialog;
    CHandset first(HANDSET_TYPE_CURRENT, 3, "", MODE_TRX_UPGRADE);
    CHandset second(HANDSET_TYPE_CURRENT, 4, "", MODE_PHONE);
    auto step = std::make_shared<CUpgradeRestart>(&dialog);
    EXPECT_EQ(step->StartUpgrade({&first, &second}), 1);
    ASSERT_TRUE(WaitUntil([&] { return !first.m_hWorkerThread.IsSet() && !second.m_hWorkerThread.IsSet(); }));
    platform::SetMainWindow(nullptr);
    window.PumpMessages();
    const auto messages = window.Messages();
    ASSERT_EQ(messages.size(), 2u);
    for (const auto& m : messages) {
        EXPECT_EQ(m.message, 0x500u);
        EXPECT_EQ(m.wParam, 0u);
        EXPECT_EQ(m.lParam, 0);
    }
    EXPECT_EQ(dialog.completions, 0);
    EXPECT_EQ(first.m_nMode, MODE_TRX_UPGRADE);
}

// Types run 1 to 6 in plan order. Only the two BlueCore steps can abort, and the version-keys step
// has weight 0.
TEST_F(ClosingSteps, step_classes_have_their_names_types_and_abort_rules)
{
    FakeUpgradeInterface dialog;
    struct Case {
        std::shared_ptr<CUpgrade> step;
        const wchar_t* name;
        int type;
        int canAbort;
    };
    const Case cases[] = {
        {std::make_shared<CUpgradeBlueCoreLoader>(&dialog), L"Application processor bootloader update", 1, 1},
        {std::make_shared<CUpgradeBlueCoreApplication>(&dialog), L"Application processor firmware update", 2, 1},
        {std::make_shared<CUpgradeAtmega>(&dialog), L"Auxiliary processor firmware update", 3, 0},
        {std::make_shared<CUpgradeTransceiver>(&dialog), L"Transceiver processor firmware update", 4, 0},
        {std::make_shared<CWriteKeys>(&dialog), L"Update version information", 5, 0},
        {std::make_shared<CUpgradeRestart>(&dialog), L"Automated re-scan for required updates", 6, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.step->GetName(), c.name);
        EXPECT_EQ(c.step->GetUpgradeType(), c.type);
        EXPECT_EQ(c.step->CanAbort(), c.canAbort);
    }
    EXPECT_EQ(CUpgradeBlueCore::kWeight, 5);
    EXPECT_EQ(CUpgradeAtmega::kWeight, 2);
    EXPECT_EQ(CUpgradeTransceiver::kWeight, 5);
    EXPECT_EQ(CWriteKeys::kWeight, 0);
}

// The loader's image file exists while the step object lives and is gone once it is destroyed at
// the end of the block.
TEST_F(ClosingSteps, bluecore_steps_extract_their_image_for_their_lifetime)
{
    std::filesystem::path written = log.LogFolder() / "_loader.dfu";
    {
        FakeUpgradeInterface dialog;
        CUpgradeBlueCoreLoader step(&dialog);
        EXPECT_TRUE(std::filesystem::exists(written));
    }
    EXPECT_FALSE(std::filesystem::exists(written));
}

// ATmega and transceiver steps end with done flag 1 and result 0, one error and one completion.
// The BlueCore steps report an error but no completion, so the wait is on the error count rather
// than on the worker thread.
TEST_F(ClosingSteps, programming_steps_not_yet_built_fail_loudly)
{
    struct Case {
        const char* name;
        std::function<std::shared_ptr<CUpgrade>(CUpgradeInterface*)> make;
        std::function<std::pair<int, int>(const CHandset&)> outcome; // done flag, result
    };
    const Case perHandset[] = {
        {"ATmega", [](CUpgradeInterface* i) { return std::make_shared<CUpgradeAtmega>(i); },
         [](const CHandset& h) { return std::pair<int, int>(h.m_bAtmegaDone, h.m_nAtmegaResult); }},
        {"transceiver", [](CUpgradeInterface* i) { return std::make_shared<CUpgradeTransceiver>(i); },
         [](const CHandset& h) { return std::pair<int, int>(h.m_bTrxDone, h.m_nTrxResult); }},
    };
    for (const Case& c : perHandset) {
        SCOPED_TRACE(c.name);
        FakeUpgradeInterface dialog;
        CHandset handset(HANDSET_TYPE_CURRENT, 5, "", MODE_PHONE);
        RunForOne(c.make(&dialog), handset);
        EXPECT_EQ(c.outcome(handset), std::make_pair(1, 0));
        EXPECT_EQ(dialog.Errors().size(), 1u);
        EXPECT_EQ(dialog.completions, 1);
    }
    for (bool loader : {true, false}) {
        FakeUpgradeInterface dialog;
        CHandset handset(HANDSET_TYPE_CURRENT, 5, "", MODE_PHONE);
        std::shared_ptr<CUpgrade> step;
        if (loader)
            step = std::make_shared<CUpgradeBlueCoreLoader>(&dialog);
        else
            step = std::make_shared<CUpgradeBlueCoreApplication>(&dialog);
        ASSERT_EQ(step->StartUpgrade({&handset}), 1);
        ASSERT_TRUE(WaitUntil([&] { return dialog.Errors().size() == 1; }));
        // The plan stops in the error state: no completion is reported.
        EXPECT_EQ(dialog.completions, 0);
    }
}
