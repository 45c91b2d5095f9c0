// The auxiliary (ATmega) processor's step, run once per handset.
//
// The AVR programming is not part of this build yet: running the step records a failure
// for the handset, reports it, and completes.
#pragma once

#include "app/Upgrade.h"

class CUpgradeAtmega : public CUpgrade {
public:
    static constexpr int kWeight = 2;

    explicit CUpgradeAtmega(CUpgradeInterface* pInterface) : CUpgrade(pInterface, 1) {}

    int CanAbort() override { return 0; }
    std::wstring GetName() override { return L"Auxiliary processor firmware update"; }
    int GetUpgradeType() override { return UPGRADE_ATMEGA; }
    void DoUpgradeAll(const CHandsetList&) override {}
    void DoUpgrade(CHandset* handset) override;
};
