// The closing step of a plan: stores the tool's version identifiers in the handset, then
// restarts it.
#pragma once

#include "app/Upgrade.h"

#include <string>

class CWriteKeys : public CUpgrade {
public:
    static constexpr int kWeight = 0;

    explicit CWriteKeys(CUpgradeInterface* pInterface) : CUpgrade(pInterface, 1) {}

    int CanAbort() override { return 0; }
    std::wstring GetName() override { return L"Update version information"; }
    int GetUpgradeType() override { return UPGRADE_VERSION_KEYS; }
    void DoUpgradeAll(const CHandsetList&) override {}
    void DoUpgrade(CHandset* handset) override;

    // 1 when the handset accepted the version keys, else 0.
    int WriteVersionKeys(CHandset* handset);

    // The "AT+PSKVER=" command with this build's versions.
    static std::string VersionKeyCommand();
};
