/*
 * Running the transceiver step marks the handset's result as a finished failure, reports the step
 * as unavailable, then completes.
 */
#include "upgrade/UpgradeTransceiver.h"

#include "app/RunLog.h"

void CUpgradeTransceiver::DoUpgrade(CHandset* handset)
{
    LogText("Error: transceiver programming is not available in this build");
    handset->m_nTrxResult = 0;
    handset->m_bTrxDone = 1;
    ShowError(GetName() + L" is not available in this build.", L"step not available.", 0);
    NotifyComplete();
}
