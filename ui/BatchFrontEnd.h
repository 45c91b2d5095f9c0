// The batch front-end: shows the dialog as plain lines on a stream (one per change of state,
// text, button, progress position or message box), or as one JSON object per line, and ends
// the run by itself when the dialog reaches an end. Start is pressed only when told to
// (--yes), and then whenever the dialog accepts it.
#pragma once

#include "platform/DialogObserver.h"
#include "platform/MessageBox.h"

#include <cstdio>
#include <mutex>
#include <string>

class CZarnUpgradeToolDlg;

class CBatchFrontEnd : public platform::DialogObserver {
public:
    struct Options {
        bool yes = false;  // press Start whenever the dialog accepts it
        bool json = false; // JSON lines instead of plain lines
    };

    CBatchFrontEnd(std::FILE* out, Options options);
    ~CBatchFrontEnd() override;
    CBatchFrontEnd(const CBatchFrontEnd&) = delete;
    CBatchFrontEnd& operator=(const CBatchFrontEnd&) = delete;

    // Observes `dialog` and answers the program's message boxes until destroyed.
    void Attach(CZarnUpgradeToolDlg& dialog);

    // The exit status for the state the dialog is in (or ended in). Valid after the dialog
    // has gone.
    int ExitStatus() const;

    void OnControlChanged(const platform::Control& control, platform::Control::Change change) override;
    void OnStateChanged(int state) override;
    void OnIdle() override;
    void OnClosed(int result) override;

private:
    int AnswerMessageBox(const std::wstring& text, platform::MessageIcon icon, platform::MessageButtons buttons);
    void WriteLine(const std::string& line);

    std::FILE* m_Out;
    Options m_Options;
    CZarnUpgradeToolDlg* m_pDialog = nullptr;
    std::mutex m_Lock; // one line at a time (message boxes may come from any thread)
    // A Start press waits for the dialog to leave the state it was pressed in; a press that
    // changes nothing ends the run instead of pressing for ever.
    int m_nStateChanges = 0;
    int m_nPressedAtChange = -1;
    bool m_bEnding = false;
    bool m_bClosed = false;
    int m_nState = 0; // the dialog's state, as last reported
};
