// The step that makes the dialog scan again, so the plan is re-evaluated once the handset
// has restarted with its new firmware.
#pragma once

#include "app/Upgrade.h"

#include <string>

class CUpgradeRestart : public CUpgrade {
public:
    explicit CUpgradeRestart(CUpgradeInterface* pInterface) : CUpgrade(pInterface, 1) {}

    int CanAbort() override { return 0; }
    std::wstring GetName() override { return L"Automated re-scan for required updates"; }
    int GetUpgradeType() override { return UPGRADE_RESCAN; }
    void DoUpgradeAll(const CHandsetList&) override {}
    // Posts WM_RESCAN to the main window. Never reports completion: the new scan replaces
    // the rest of the plan.
    void DoUpgrade(CHandset* handset) override;
};
