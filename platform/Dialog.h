// The dialog framework's stand-in: a modal dialog whose message loop runs on the thread that
// calls DoModal, with controls bound by id, posted messages, timers by id and observers (the
// front-ends that show it).
//
// Threads: PostMessage, SetTimer, KillTimer, EndDialog and RunOnDialogThread may be called
// from any thread. Controls change, handlers run and observers are told only on the dialog's
// thread.
#pragma once

#include "platform/Control.h"
#include "platform/DialogObserver.h"
#include "platform/MessageLoop.h"

#include <functional>
#include <string>
#include <vector>

namespace platform {

class Dialog {
public:
    explicit Dialog(MessageLoop::Clock clock = {});
    virtual ~Dialog() = default;
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    // Runs OnInitDialog and then the message loop on the calling thread until EndDialog;
    // returns the code given to EndDialog.
    int DoModal();
    void EndDialog(int result);

    void PostMessage(unsigned message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);
    void SetTimer(unsigned id, std::uint64_t intervalMs);
    void KillTimer(unsigned id);
    bool IsTimerSet(unsigned id) const;

    // Runs `task` now when called on the dialog's thread, else posts it there (in order with
    // posted messages).
    void RunOnDialogThread(std::function<void()> task);
    bool IsDialogThread() const;

    // Front-ends register before DoModal; observers are not owned.
    void AddObserver(DialogObserver* observer);
    void RemoveObserver(DialogObserver* observer);

    // The control with that id, or null.
    Control* GetDlgItem(int id) const;
    const std::vector<Control*>& Controls() const { return m_Controls; }

    // Handles what is queued and due now (tests drive the dialog with this instead of
    // DoModal). Returns the number of items handled.
    std::size_t PumpMessages();
    // Tells the observers that the dialog is idle (DoModal does this itself).
    void NotifyIdle();

    MessageLoop& Loop() { return m_Loop; }

    // The window's system menu: the items the dialog added (id 0 with no text is a separator).
    // Front-ends offer them and post WM_SYSCOMMAND with the id.
    struct MenuItem {
        unsigned id;
        std::wstring text;
    };
    const std::vector<MenuItem>& SystemMenu() const { return m_SystemMenu; }

protected:
    virtual bool OnInitDialog();
    // Message handling; the default routes WM_COMMAND to OnCommand, WM_TIMER to OnTimer and
    // WM_CLOSE to OnCancel. Returns the message's answer.
    virtual std::intptr_t WindowProc(const Message& message);
    virtual void OnCommand(unsigned id);
    virtual void OnTimer(unsigned id) {}
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }

    // Binds a control of the dialog (the dialog's initialisation binds its controls).
    void BindControl(Control& control);
    // The whole dialog is to be redrawn; front-ends redraw on the change reports, so this only
    // marks the place where the dialog asks for it.
    void Invalidate() {}
    void NotifyStateChanged(int state);
    void AppendSystemMenu(unsigned id, std::wstring text) { m_SystemMenu.push_back({id, std::move(text)}); }

private:
    void NotifyControlChanged(const Control& control, Control::Change change);

    MessageLoop m_Loop;
    std::vector<Control*> m_Controls;
    std::vector<DialogObserver*> m_Observers;
    std::vector<MenuItem> m_SystemMenu;
};

} // namespace platform
