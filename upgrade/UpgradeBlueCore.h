// The BlueCore application processor's steps (loader and application), which program it by
// USB DFU once for the whole handset list.
//
// The DFU download itself is not part of this build yet: running either step reports the
// failure and leaves the plan stopped in the error state, never a success.
#pragma once

#include "app/Upgrade.h"
#include "upgrade/ResourceFile.h"

class CUpgradeBlueCore : public CUpgrade {
public:
    static constexpr int kWeight = 5;

    explicit CUpgradeBlueCore(CUpgradeInterface* pInterface) : CUpgrade(pInterface, 0) {}

    // Closing the program is harmless while no download runs.
    int CanAbort() override { return 1; }
    void DoUpgradeAll(const CHandsetList& handsets) override;
    void DoUpgrade(CHandset*) override {}

protected:
    // The extracted DFU file; deleted with the step.
    CResourceFile m_ResourceFile;
};
