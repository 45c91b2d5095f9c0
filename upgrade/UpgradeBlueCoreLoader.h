#pragma once

#include "upgrade/UpgradeBlueCore.h"

class CUpgradeBlueCoreLoader : public CUpgradeBlueCore {
public:
    // Extracts "_loader.dfu"; a failed extraction shows later, when the download finds no file.
    explicit CUpgradeBlueCoreLoader(CUpgradeInterface* pInterface);

    std::wstring GetName() override { return L"Application processor bootloader update"; }
    int GetUpgradeType() override { return UPGRADE_BLUECORE_LOADER; }
};
