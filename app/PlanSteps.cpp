#include "app/PlanSteps.h"

#include "upgrade/UpgradeRestart.h"
#include "upgrade/WriteKeys.h"

std::shared_ptr<CUpgrade> CreatePlanStep(wchar_t letter, CUpgradeInterface* pInterface)
{
    switch (letter) {
    case L'k':
        return std::make_shared<CWriteKeys>(pInterface);
    case L'r':
        return std::make_shared<CUpgradeRestart>(pInterface);
    default:
        return nullptr;
    }
}
