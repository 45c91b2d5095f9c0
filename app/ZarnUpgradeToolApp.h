// The application object: runs the main dialog modally; the program ends when it closes.
#pragma once

#include "app/ZarnUpgradeToolDlg.h"

#include <functional>

class CZarnUpgradeToolApp {
public:
    // Called with the dialog before it starts, so that a front-end can observe it.
    using AttachFrontEnd = std::function<void(CZarnUpgradeToolDlg&)>;
    // Called when the dialog has closed, while it still exists.
    using DialogClosed = std::function<void(CZarnUpgradeToolDlg&)>;

    explicit CZarnUpgradeToolApp(AttachFrontEnd attach = {}, CZarnUpgradeToolDlg::Options options = {},
                                 DialogClosed closed = {});

    // Creates the dialog, makes it the main window, runs it modally and returns FALSE (0): the
    // program ends when the dialog closes.
    int InitInstance();

    // The dialog's state when it closed (STATE_STARTING before it ran).
    int FinalState() const { return m_nFinalState; }
    int DialogResult() const { return m_nResult; }

private:
    AttachFrontEnd m_Attach;
    DialogClosed m_Closed;
    CZarnUpgradeToolDlg::Options m_Options;
    int m_nFinalState = CZarnUpgradeToolDlg::STATE_STARTING;
    int m_nResult = 0;
};
