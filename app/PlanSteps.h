// Plan letters: which letters a handset's versions or mode call for, the step each letter
// makes, and its weight in the overall progress.
#pragma once

#include "app/Upgrade.h"

#include <memory>
#include <string>

// l, b, a, t, k in this order, for the versions that differ from the built-in ones.
std::wstring PlanLettersFromVersions(const CHandset& handset);
// "br" for DFU and LUA mode, "tr" for transceiver upgrade mode, "ar" for auxiliary upgrade
// mode, "" for any other mode.
std::wstring RecoveryPlanLetters(int mode);
// 5 for l, b and t, 2 for a, 0 for k; -1 for r and unknown letters (no weight entry).
int PlanLetterWeight(wchar_t letter);
// The step of a letter, reporting to `pInterface`; null for a letter that makes none.
std::shared_ptr<CUpgrade> CreatePlanStep(wchar_t letter, CUpgradeInterface* pInterface);
