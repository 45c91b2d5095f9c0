/*
 * Tests the batch front-end, which attaches to the dialog and writes each state change, control
 * text, enabled flag, button press, message box answer and exit status to a file. It writes them
 * as text lines or as one JSON object per line. Capture reads that file back. FindReadyHandset
 * stands in for a scan and leaves one startable handset. The tests check the order of the written
 * lines and that only the yes option presses Start. A parameterised suite checks
 * ExitStatusForState.
 */
#include "ControllerFixture.h"

#include "ui/BatchFrontEnd.h"
#include "ui/ExitStatus.h"

#include <cstdio>

namespace {

using namespace testing_support;
using Dlg = CZarnUpgradeToolDlg;

// Captures what the front-end writes.
class Capture {
public:
    // std::tmpfile gives an update-mode file that is removed when it is closed; it can return
    // null, which is why the destructor checks before closing.
    Capture() : m_File(std::tmpfile()) {}
    ~Capture()
    {
        if (m_File != nullptr)
            std::fclose(m_File);
    }
    std::FILE* File() { return m_File; }
    std::vector<std::string> Lines()
    {
        // The front-end writes through the same FILE, so buffered output has to be flushed before
        // the rewind makes it visible to the read loop.
        std::fflush(m_File);
        std::rewind(m_File);
        std::vector<std::string> lines;
        char buffer[4096];
        // Every call rereads the whole file from the start. fgets stops at 4095 characters, so a
        // longer line would come back as several entries. For example, "exit: 3\n" is returned as
        // "exit: 3".
        while (std::fgets(buffer, sizeof buffer, m_File) != nullptr) {
            std::string line = buffer;
            if (!line.empty() && line.back() == '\n')
                line.pop_back();
            lines.push_back(line);
        }
        return lines;
    }
    // Matches whole lines exactly, rereading the file on each call.
    bool Has(const std::string& line)
    {
        const auto lines = Lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

private:
    std::FILE* m_File;
};

// A scan that finds one handset with a charger and a plan of one step; when Start starts the
// step, the step completes the run.
void FindReadyHandset(TestDialog& dialog)
{
    CHandset* handset = dialog.Handsets().Add(MakeHandset(MODE_PHONE, CHARGER_CONNECTED, 4));
    // When the dialog calls StartUpgrade, the step posts UpgradeSucceeded to the dialog's loop
    // instead of calling it directly. Success is therefore handled on the dialog thread after
    // Start has returned.
    struct FinishingStep : FakeStep {
        using FakeStep::FakeStep;
        int StartUpgrade(const CHandsetList& handsets) override
        {
            FakeStep::StartUpgrade(handsets);
            // m_pInterface is the dialog handed to the constructor below, so the downcast matches
            // the object.
            auto* dialog = static_cast<Dlg*>(m_pInterface);
            dialog->Loop().Invoke([dialog] { dialog->UpgradeSucceeded(); });
            return 1;
        }
    };
    handset->m_Upgrades.push_back(std::make_shared<FinishingStep>(&dialog));
    // Without a real scan the dialog has to be put into the ready state here; the tests expect the
    // front-end to report it as "state: 3".
    dialog.SetState(Dlg::STATE_READY);
}

// No compatibility file is written, so start-up fails. The expected output is state 1 first, then
// state 12 with the error heading, Start disabled, and finally exit status 3.
TEST(BatchFrontEnd, AStartUpFailureEndsWithStatusThree)
{
    PrivateDirectory dir;
    Capture out;
    int status = -1;
    {
        CBatchFrontEnd batch(out.File(), {});
        TestDialog dialog;
        batch.Attach(dialog);
        dialog.DoModal();
        status = batch.ExitStatus();
    }
    EXPECT_EQ(status, EXIT_ERROR);
    const auto lines = out.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "state: 1");
    EXPECT_TRUE(out.Has("state: 12"));
    EXPECT_TRUE(out.Has("heading: Error - click Exit to close"));
    EXPECT_TRUE(out.Has("info: Failed to initialise upgrade tool, compatibility file missing or corrupt."));
    EXPECT_TRUE(out.Has("start: disabled"));
    EXPECT_EQ(lines.back(), "exit: 3");
}

TEST(BatchFrontEnd, WithoutYesAReadyHandsetIsNotStarted)
{
    PrivateDirectory dir;
    dir.Write("CompatibilityFile.txt", kCompatibilityFile);
    Capture out;
    CBatchFrontEnd batch(out.File(), {});
    TestDialog dialog;
    dialog.m_OnScan = FindReadyHandset;
    batch.Attach(dialog);
    dialog.DoModal();
    // The plan is ready and Start is enabled, but without the yes option nothing presses it. The
    // run log has no press either.
    EXPECT_EQ(batch.ExitStatus(), EXIT_NOT_STARTED);
    EXPECT_TRUE(out.Has("state: 3"));
    EXPECT_TRUE(out.Has("start: enabled"));
    EXPECT_FALSE(out.Has("press: start"));
    EXPECT_FALSE(dir.RunLogHas("Start Upgrade button pressed"));
}

TEST(BatchFrontEnd, WithYesStartIsPressedAndTheRunCompletes)
{
    PrivateDirectory dir;
    dir.Write("CompatibilityFile.txt", kCompatibilityFile);
    Capture out;
    // The first option is the yes flag, which makes the front-end press Start itself once Start is
    // enabled.
    CBatchFrontEnd batch(out.File(), CBatchFrontEnd::Options{true, false});
    TestDialog dialog;
    dialog.m_OnScan = FindReadyHandset;
    batch.Attach(dialog);
    dialog.DoModal();
    EXPECT_EQ(batch.ExitStatus(), EXIT_DONE);
    EXPECT_TRUE(dir.RunLogHas("Processing 'Fake step', upgrade 1 of 1."));
    const auto lines = out.Lines();
    // A missing line gives lines.size(), so any EXPECT_LT involving a missing line fails.
    auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
    EXPECT_LT(at("state: 3"), at("press: start"));
    EXPECT_LT(at("press: start"), at("state: 4"));
    EXPECT_LT(at("state: 4"), at("state: 8"));
    EXPECT_LT(at("state: 8"),
              at("message (information): Upgrade completed successfully.  Application will exit. -> ok"));
    EXPECT_TRUE(out.Has("progress: 100"));
    EXPECT_EQ(lines.back(), "exit: 0");
}

TEST(BatchFrontEnd, JsonLinesAreOneObjectEach)
{
    PrivateDirectory dir;
    Capture out;
    {
        // The second option switches every output line to a JSON object with an "event" key.
        CBatchFrontEnd batch(out.File(), CBatchFrontEnd::Options{false, true});
        TestDialog dialog;
        batch.Attach(dialog);
        dialog.DoModal();
    }
    const auto lines = out.Lines();
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
        EXPECT_EQ(line.front(), '{') << line;
        EXPECT_EQ(line.back(), '}') << line;
        EXPECT_NE(line.find("\"event\":"), std::string::npos) << line;
    }
    EXPECT_EQ(lines.front(), "{\"event\":\"state\",\"state\":1}");
    EXPECT_TRUE(out.Has("{\"event\":\"text\",\"control\":\"info\",\"text\":\"Failed to initialise upgrade tool, "
                        "compatibility file missing or corrupt.\"}"));
    EXPECT_TRUE(out.Has("{\"event\":\"enabled\",\"control\":\"start\",\"enabled\":false}"));
    EXPECT_EQ(lines.back(), "{\"event\":\"exit\",\"status\":3}");
}

// There is no PrivateDirectory or DoModal here: once attached, the front-end answers message
// boxes. Even with the yes option it answers the close question with "no".
TEST(BatchFrontEnd, NeverAgreesToCloseDuringAnUpgrade)
{
    Capture out;
    CBatchFrontEnd batch(out.File(), CBatchFrontEnd::Options{true, false});
    TestDialog dialog;
    batch.Attach(dialog);
    EXPECT_EQ(platform::MessageBox(L"Close?", platform::MessageIcon::Question, platform::MessageButtons::YesNoCancel),
              platform::kAnswerNo);
    EXPECT_TRUE(out.Has("message (question): Close? -> no"));
}

struct StatusCase {
    int state;
    int status;
};

void PrintTo(const StatusCase& c, std::ostream* os)
{
    *os << "state " << c.state << " status " << c.status;
}

class ExitStatusByState : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ExitStatusByState, MapsTheEndState)
{
    EXPECT_EQ(ExitStatusForState(GetParam().state), GetParam().status);
}

// The expected mapping is: 7 and 8 give 0; 11 gives 2; 12 gives 3; 14 gives 4; 3, 5, 9 and 10 give
// 5; 1, 2, 4 and 6 give 1.
INSTANTIATE_TEST_SUITE_P(States, ExitStatusByState,
                         ::testing::Values(StatusCase{8, 0}, StatusCase{7, 0}, StatusCase{11, 2}, StatusCase{12, 3},
                                           StatusCase{14, 4}, StatusCase{3, 5}, StatusCase{5, 5}, StatusCase{9, 5},
                                           StatusCase{10, 5}, StatusCase{1, 1}, StatusCase{2, 1}, StatusCase{4, 1},
                                           StatusCase{6, 1}));

} // namespace
