/*
 * Turns a handset's state into plan letters, and each letter into its step and its progress
 * weight. PlanLettersFromVersions compares each version text with the built-in one,
 * RecoveryPlanLetters picks a fixed pair by mode, and the caller then walks the letters through
 * CreatePlanStep and PlanLetterWeight.
 */
#include "app/PlanSteps.h"

#include "app/BuiltInVersions.h"
#include "upgrade/UpgradeAtmega.h"
#include "upgrade/UpgradeBlueCoreApplication.h"
#include "upgrade/UpgradeBlueCoreLoader.h"
#include "upgrade/UpgradeRestart.h"
#include "upgrade/UpgradeTransceiver.h"
#include "upgrade/WriteKeys.h"

#include <cstring>

namespace {

bool Differs(const char* handsetVersion, const char* builtinVersion)
{
    // Exact byte comparison: any difference counts, whether the handset's text is older, newer or
    // merely spelled differently.
    return std::strcmp(handsetVersion, builtinVersion) != 0;
}

} // namespace

std::wstring PlanLettersFromVersions(const CHandset& handset)
{
    const bool loader = Differs(handset.m_szLoaderVersion, builtin::kLoaderVersion);
    const bool app = Differs(handset.m_szAppFwVersion, builtin::kAppFwVersion);
    const bool atmega = Differs(handset.m_szAtmegaFwVersion, builtin::kAtmegaFwVersion);
    const bool trx = Differs(handset.m_szTrxFwVersion, builtin::kTrxFwVersion);
    const bool combined = Differs(handset.m_szCombinedVersion, builtin::kCombinedVersion);

    std::wstring letters;
    if (loader)
        letters += L'l';
    // A loader change also brings the application and keys steps, so a handset whose only
    // differing text is the loader gets "lbk".
    if (app || loader)
        letters += L'b';
    if (atmega)
        letters += L'a';
    if (trx)
        letters += L't';
    if (combined || app || loader)
        letters += L'k';
    return letters;
}

std::wstring RecoveryPlanLetters(int mode)
{
    switch (mode) {
    case MODE_DFU:
    case MODE_LUA:
        return L"br";
    case MODE_TRX_UPGRADE:
        return L"tr";
    case MODE_ATMEGA_UPGRADE:
        return L"ar";
    default:
        return {};
    }
}

int PlanLetterWeight(wchar_t letter)
{
    switch (letter) {
    case L'l':
    case L'b':
    case L't':
        return 5;
    case L'a':
        return 2;
    case L'k':
        return 0;
    default:
        return -1; // 'r' and unknown letters carry no weight entry
    }
}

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
    // 'r' makes a restart step although PlanLetterWeight gives it no weight, so it adds a step
    // without adding to the progress total.
    case L'r':
        return std::make_shared<CUpgradeRestart>(pInterface);
    default:
        return nullptr;
    }
}
