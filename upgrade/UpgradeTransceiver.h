// The transceiver's step, run once per handset with the compiled-in transceiver image.
//
// The transceiver programming is not part of this build yet: running the step records a
// failure for the handset, reports it, and completes.
#pragma once

#include "app/Upgrade.h"

class CUpgradeTransceiver : public CUpgrade {
public:
    static constexpr int kWeight = 5;

    explicit CUpgradeTransceiver(CUpgradeInterface* pInterface) : CUpgrade(pInterface, 1) {}

    int CanAbort() override { return 0; }
    std::wstring GetName() override { return L"Transceiver processor firmware update"; }
    int GetUpgradeType() override { return UPGRADE_TRANSCEIVER; }
    void DoUpgradeAll(const CHandsetList&) override {}
    void DoUpgrade(CHandset* handset) override;
};
