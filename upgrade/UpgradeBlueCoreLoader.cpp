/*
 * Builds the loader step and writes its DFU resource out as a file when constructed.
 */
#include "upgrade/UpgradeBlueCoreLoader.h"

CUpgradeBlueCoreLoader::CUpgradeBlueCoreLoader(CUpgradeInterface* pInterface) : CUpgradeBlueCore(pInterface)
{
    m_ResourceFile.GetFile("_loader.dfu", L"DFUFILELOADER", L"DFUFILE");
}
