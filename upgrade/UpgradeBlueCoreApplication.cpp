/*
 * Builds the application step and writes its DFU resource out as a file when constructed.
 */
#include "upgrade/UpgradeBlueCoreApplication.h"

CUpgradeBlueCoreApplication::CUpgradeBlueCoreApplication(CUpgradeInterface* pInterface) : CUpgradeBlueCore(pInterface)
{
    m_ResourceFile.GetFile("_application.dfu", L"DFUFILEZARNP", L"DFUFILE");
}
