/*
 * Implements the modal dialog on top of one MessageLoop. DoModal binds the loop to the calling
 * thread, runs OnInitDialog, then feeds every posted message through WindowProc until EndDialog
 * quits the loop. Messages, timers and tasks from other threads all pass through that loop, so
 * handlers run one at a time on the dialog's thread. Bound controls report their changes back
 * through the dialog to every observer. Controls and observers are kept as raw pointers and are
 * not owned.
 */
#include "platform/Dialog.h"

#include <algorithm>

namespace platform {

Dialog::Dialog(MessageLoop::Clock clock) : m_Loop(std::move(clock)) {}

int Dialog::DoModal()
{
    // Binding before OnInitDialog makes IsDialogThread true during initialisation, so
    // RunOnDialogThread runs tasks inline there.
    m_Loop.BindToCurrentThread();
    OnInitDialog();
    // The idle hook fires once each time the queue empties after a busy stretch; the result is the
    // code of the first EndDialog, since later Quit codes are ignored.
    const int result = m_Loop.Run([this](const Message& message) { WindowProc(message); }, [this] { NotifyIdle(); });
    // Observers hear of the close only after the loop has stopped, still on the thread that called
    // DoModal.
    for (DialogObserver* observer : m_Observers)
        observer->OnClosed(result);
    return result;
}

void Dialog::EndDialog(int result)
{
    m_Loop.Quit(result);
}

void Dialog::PostMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam)
{
    m_Loop.Post(message, wParam, lParam);
}

void Dialog::SetTimer(unsigned id, std::uint64_t intervalMs)
{
    m_Loop.SetTimer(id, intervalMs);
}

void Dialog::KillTimer(unsigned id)
{
    m_Loop.KillTimer(id);
}

bool Dialog::IsTimerSet(unsigned id) const
{
    return m_Loop.IsTimerSet(id);
}

void Dialog::RunOnDialogThread(std::function<void()> task)
{
    // On the dialog's thread the task runs before this returns, not after the items already
    // queued.
    if (m_Loop.IsLoopThread())
        task();
    else
        m_Loop.Invoke(std::move(task));
}

bool Dialog::IsDialogThread() const
{
    return m_Loop.IsLoopThread();
}

void Dialog::AddObserver(DialogObserver* observer)
{
    // Null and repeated observers are skipped, so each observer hears each event once.
    if (observer != nullptr && std::find(m_Observers.begin(), m_Observers.end(), observer) == m_Observers.end())
        m_Observers.push_back(observer);
}

void Dialog::RemoveObserver(DialogObserver* observer)
{
    // Removes every copy of the pointer; does nothing when it is absent.
    std::erase(m_Observers, observer);
}

Control* Dialog::GetDlgItem(int id) const
{
    // Linear search in binding order; the first control with that id wins.
    for (Control* control : m_Controls) {
        if (control->Id() == id)
            return control;
    }
    return nullptr;
}

std::size_t Dialog::PumpMessages()
{
    return m_Loop.ProcessPending([this](const Message& message) { WindowProc(message); });
}

void Dialog::NotifyIdle()
{
    for (DialogObserver* observer : m_Observers)
        observer->OnIdle();
}

bool Dialog::OnInitDialog()
{
    return true;
}

std::intptr_t Dialog::WindowProc(const Message& message)
{
    switch (message.message) {
    case WM_COMMAND:
        // Only the low 16 bits of wParam carry the command id; the high word is ignored.
        OnCommand(static_cast<unsigned>(message.wParam & 0xFFFF));
        return 0;
    case WM_TIMER:
        OnTimer(static_cast<unsigned>(message.wParam));
        return 0;
    case WM_CLOSE:
        OnCancel();
        return 0;
    case WM_SYSCOMMAND:
        // The low four bits of a system command are masked off before comparing with SC_CLOSE.
        if ((message.wParam & 0xFFF0) == SC_CLOSE)
            OnCancel();
        return 0;
    default:
        return 0;
    }
}

void Dialog::OnCommand(unsigned id)
{
    if (id == IDOK)
        OnOK();
    else if (id == IDCANCEL)
        OnCancel();
}

void Dialog::BindControl(Control& control)
{
    if (std::find(m_Controls.begin(), m_Controls.end(), &control) == m_Controls.end())
        m_Controls.push_back(&control);
    // Binding a control again replaces its change handler but does not add its pointer twice.
    control.SetChangeHandler([this](const Control& changed, Control::Change change) { NotifyControlChanged(changed, change); });
}

void Dialog::NotifyStateChanged(int state)
{
    for (DialogObserver* observer : m_Observers)
        observer->OnStateChanged(state);
}

void Dialog::NotifyControlChanged(const Control& control, Control::Change change)
{
    for (DialogObserver* observer : m_Observers)
        observer->OnControlChanged(control, change);
}

} // namespace platform
