/*
 * Posts WM_RESCAN to the main window and returns without reporting completion.
 */
#include "upgrade/UpgradeRestart.h"

#include "app/DialogMessages.h"
#include "platform/MainWindow.h"

void CUpgradeRestart::DoUpgrade(CHandset*)
{
    platform::PostToMainWindow(WM_RESCAN, 0, 0);
}
