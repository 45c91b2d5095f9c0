/*
 * Runs a small modal dialog whose init step binds two controls, changes a text, reports a state
 * and posts two commands. It then checks what its observers hear and how work reaches the dialog's
 * thread. Observers hear a control only when its value really changes, and a posted IDOK ends
 * DoModal with that result.
 */
#include "platform/Dialog.h"
#include "platform/MainWindow.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using platform::Control;

// Turns each callback into one string in call order, so a test can compare the whole sequence.
struct Recorder : platform::DialogObserver {
    std::vector<std::string> events;
    void OnControlChanged(const Control& control, Control::Change change) override
    {
        const char* what = change == Control::Change::Text ? "text" : change == Control::Change::Enabled ? "enabled" : "pos";
        events.push_back(std::to_string(control.Id()) + " " + what);
    }
    void OnStateChanged(int state) override { events.push_back("state " + std::to_string(state)); }
    void OnClosed(int result) override { events.push_back("closed " + std::to_string(result)); }
};

class SmallDialog : public platform::Dialog {
public:
    Control text{10, platform::ControlKind::Static, L"a"};
    Control bar{11, platform::ControlKind::Progress};
    std::vector<unsigned> commands;

protected:
    bool OnInitDialog() override
    {
        BindControl(text);
        BindControl(bar);
        text.SetWindowText(L"b");
        NotifyStateChanged(3);
        PostMessage(platform::WM_COMMAND, 77);
        PostMessage(platform::WM_COMMAND, platform::IDOK);
        return true;
    }
    void OnCommand(unsigned id) override
    {
        commands.push_back(id);
        // Passing the command on to the base class is what lets IDOK close the dialog and end
        // DoModal.
        platform::Dialog::OnCommand(id);
    }
};

TEST(Dialog, ReportsOnlyRealChangesToObservers)
{
    SmallDialog dialog;
    Recorder recorder;
    dialog.AddObserver(&recorder);
    EXPECT_EQ(dialog.DoModal(), static_cast<int>(platform::IDOK));
    EXPECT_EQ(dialog.commands, (std::vector<unsigned>{77, platform::IDOK}));
    // Binding the bar reports nothing and the text changes from a to b once; the close result 1 is
    // IDOK.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"10 text", "state 3", "closed 1"}));

    recorder.events.clear();
    dialog.text.SetWindowText(L"b"); // same text: nothing
    dialog.text.EnableWindow(true);  // already enabled: nothing
    dialog.bar.SetPos(150);          // clamped to 100
    // The bar is already at 100 after the clamp, so this call reports nothing.
    dialog.bar.SetPos(100);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"11 pos"}));
    EXPECT_EQ(dialog.bar.GetPos(), 100);
    EXPECT_EQ(dialog.GetDlgItem(11), &dialog.bar);
    EXPECT_EQ(dialog.GetDlgItem(12), nullptr);
}

TEST(Dialog, RunOnDialogThreadRunsAtOnceThereAndLaterElsewhere)
{
    SmallDialog dialog;
    int ran = 0;
    dialog.RunOnDialogThread([&] { ++ran; });
    EXPECT_EQ(ran, 1);
    // From another thread the task is queued rather than run, until PumpMessages handles it.
    std::thread([&] { dialog.RunOnDialogThread([&] { ++ran; }); }).join();
    EXPECT_EQ(ran, 1);
    dialog.PumpMessages();
    EXPECT_EQ(ran, 2);
}

TEST(MainWindow, PostsOnlyWhileThereIsOne)
{
    SmallDialog dialog;
    EXPECT_FALSE(platform::PostToMainWindow(platform::WM_COMMAND, 5));
    platform::SetMainWindow(&dialog);
    EXPECT_TRUE(platform::PostToMainWindow(platform::WM_COMMAND, 5));
    // The posted message stays queued after the main window is unset and is still delivered by the
    // pump.
    platform::SetMainWindow(nullptr);
    dialog.PumpMessages();
    EXPECT_EQ(dialog.commands, (std::vector<unsigned>{5}));
}

} // namespace
