/*
 * Runs the main dialog modally between the optional attach and closed callbacks, keeping its
 * result and final state for the caller once it closes.
 */
#include "app/ZarnUpgradeToolApp.h"

#include "platform/MainWindow.h"

CZarnUpgradeToolApp::CZarnUpgradeToolApp(AttachFrontEnd attach, CZarnUpgradeToolDlg::Options options,
                                         DialogClosed closed)
    : m_Attach(std::move(attach)), m_Closed(std::move(closed)), m_Options(std::move(options))
{
}

int CZarnUpgradeToolApp::InitInstance()
{
    CZarnUpgradeToolDlg dlg(std::move(m_Options));
    if (m_Attach)
        m_Attach(dlg);
    // The dialog is the main window only while its modal loop runs, and is cleared before the
    // dialog object is destroyed.
    platform::SetMainWindow(&dlg);
    m_nResult = dlg.DoModal();
    platform::SetMainWindow(nullptr);
    m_nFinalState = dlg.GetState();
    if (m_Closed)
        m_Closed(dlg);
    return 0;
}
