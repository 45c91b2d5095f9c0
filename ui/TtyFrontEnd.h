// The terminal front-end: draws the dialog in a terminal and takes keys: s or Enter presses
// Start, x presses Exit, q closes the window; message boxes are answered with y, n, c or
// Enter. Runs until the dialog closes (by the user or by the program itself).
#pragma once

#include "platform/DialogObserver.h"
#include "platform/MessageBox.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <termios.h>
#include <thread>

class CZarnUpgradeToolDlg;

class CTtyFrontEnd : public platform::DialogObserver {
public:
    // `in` is read for keys (raw mode when it is a terminal); `out` is drawn on.
    CTtyFrontEnd(int in, std::FILE* out);
    ~CTtyFrontEnd() override;
    CTtyFrontEnd(const CTtyFrontEnd&) = delete;
    CTtyFrontEnd& operator=(const CTtyFrontEnd&) = delete;

    void Attach(CZarnUpgradeToolDlg& dialog);

    void OnControlChanged(const platform::Control& control, platform::Control::Change change) override;
    void OnStateChanged(int state) override;
    void OnIdle() override;
    void OnClosed(int result) override;

private:
    struct Question {
        std::wstring text;
        platform::MessageIcon icon;
        platform::MessageButtons buttons;
        std::optional<int> answer;
    };

    int AnswerMessageBox(const std::wstring& text, platform::MessageIcon icon, platform::MessageButtons buttons);
    void ReadKeys();
    void HandleKey(char key);
    void Draw();
    void StopInput();

    int m_nIn;
    std::FILE* m_Out;
    CZarnUpgradeToolDlg* m_pDialog = nullptr;
    std::mutex m_Lock; // the screen, the open question and the snapshot of the dialog
    std::condition_variable m_Answered;
    std::optional<Question> m_Question;
    // What is drawn: copied on the dialog's thread, drawn from either thread.
    std::string m_strHeading, m_strInfo, m_strVersion;
    bool m_bStartEnabled = false;
    int m_nProgress = 0;
    bool m_bDirty = true;
    std::atomic<bool> m_bStop{false};
    int m_nWake[2] = {-1, -1}; // wakes the key reader when the dialog closes
    bool m_bRaw = false;
    termios m_Saved{}; // the terminal's settings, restored when the front-end goes
    std::thread m_Reader;
};
