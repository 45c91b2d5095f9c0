#include "app/PlanSteps.h"

#include "upgrade/UpgradeAtmega.h"
#include "upgrade/UpgradeBlueCoreApplication.h"
#include "upgrade/UpgradeBlueCoreLoader.h"
#include "upgrade/UpgradeRestart.h"
#include "upgrade/UpgradeTransceiver.h"
#include "upgrade/WriteKeys.h"

std::shared_ptr<CUpgrade> CreatePlanStep(wchar_t letter, CUpgradeInterface* pInterface)
{
    switch (letter) {
    case L'l':
        return std::make_shared<CUpgradeBlueCoreLoader>(pInterface);
    case L'b':
        return std::make_shared<CUpgradeBlueCoreApplication>(pInterface);
    case L't':
        return std::make_shared<CUpgradeTransceiver>(pInterface);
    case L'a':
        return std::make_shared<CUpgradeAtmega>(pInterface);
    case L'k':
        return std::make_shared<CWriteKeys>(pInterface);
    case L'r':
        return std::make_shared<CUpgradeRestart>(pInterface);
    default:
        return nullptr;
    }
}
