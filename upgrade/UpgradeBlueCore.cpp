/*
 * Logs and shows an error once for the whole handset list and does not report completion.
 */
#include "upgrade/UpgradeBlueCore.h"

#include "app/RunLog.h"

void CUpgradeBlueCore::DoUpgradeAll(const CHandsetList&)
{
    LogText("Error: BlueCore DFU download is not available in this build");
    ShowError(GetName() + L" is not available in this build.", L"step not available.", 0);
}
