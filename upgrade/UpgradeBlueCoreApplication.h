#pragma once

#include "upgrade/UpgradeBlueCore.h"

class CUpgradeBlueCoreApplication : public CUpgradeBlueCore {
public:
    // Extracts "_application.dfu"; a failed extraction shows later, when the download finds
    // no file.
    explicit CUpgradeBlueCoreApplication(CUpgradeInterface* pInterface);

    std::wstring GetName() override { return L"Application processor firmware update"; }
    int GetUpgradeType() override { return UPGRADE_BLUECORE_APPLICATION; }
};
