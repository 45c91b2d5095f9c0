/*
 * Logs and shows an error, records a zero result and marks the handset's auxiliary step done, then
 * reports completion.
 */
#include "upgrade/UpgradeAtmega.h"

#include "app/RunLog.h"

void CUpgradeAtmega::DoUpgrade(CHandset* handset)
{
    LogText("Error: ATmega programming is not available in this build");
    handset->m_nAtmegaResult = 0;
    handset->m_bAtmegaDone = 1;
    ShowError(GetName() + L" is not available in this build.", L"step not available.", 0);
    NotifyComplete();
}
