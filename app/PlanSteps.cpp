#include "app/PlanSteps.h"

std::shared_ptr<CUpgrade> CreatePlanStep(wchar_t letter, CUpgradeInterface* pInterface)
{
    switch (letter) {
    default:
        return nullptr;
    }
}
