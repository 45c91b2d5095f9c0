// The dialog's planning and running of a plan: which steps a scanned handset needs, starting
// each step, the overall progress, and advancing after a step has finished.
#include "app/BuiltInVersions.h"
#include "app/PlanSteps.h"
#include "app/RunLog.h"
#include "app/ZarnUpgradeToolDlg.h"
#include "platform/WideText.h"
#include "resources/StringIds.h"

// Fills each handset's step list from its plan letters, then sets the dialog state from what was
// planned and, when m_bConfirmed is set, starts at once.
void CZarnUpgradeToolDlg::DetermineUpgrades()
{
    LogText("Determining required upgrades");
    const CHandsetList handsets = Handsets();
    if (handsets.empty()) {
        SetState(STATE_NO_HANDSET);
        return;
    }

    bool recovery = false;
    bool planned = false;
    for (CHandset* handset : handsets) {
        LogPrintf("Handset Type %d, Mode %d", handset->m_nType, handset->m_nMode.load());
        // A type outside 1 to 5 on any handset ends planning as up to date, even when earlier
        // handsets were already given steps.
        if (handset->m_nType < 1 || handset->m_nType > 5) {
            SetState(STATE_UP_TO_DATE);
            return;
        }

        // Letters already in m_strUpgradeFlags are used as they stand, but only for the first
        // handset, since the string is cleared at the end of each handset's pass.
        if (m_strUpgradeFlags.empty()) {
            const int mode = handset->m_nMode;
            // A handset in one of these modes is planned by mode alone, with no compatibility
            // check or version comparison.
            if (mode == MODE_DFU || mode == MODE_LUA || mode == MODE_TRX_UPGRADE || mode == MODE_ATMEGA_UPGRADE) {
                if (mode == MODE_DFU || mode == MODE_LUA)
                    LogText("found in dfu or LUA mode");
                m_strUpgradeFlags = RecoveryPlanLetters(mode);
                recovery = true;
            } else {
                const int compat = m_pCompatibility ? m_pCompatibility->Lookup(handset) : COMPAT_UNKNOWN;
                switch (compat) {
                case COMPAT_OK:
                    break;
                case COMPAT_HW_TOO_OLD:
                    SetStateInfo(STATE_ERROR, L"This handset is too old to support this upgrade.");
                    return;
                case COMPAT_HW_TOO_NEW:
                    SetStateInfo(STATE_ERROR, L"This handset is too new to support this upgrade.");
                    return;
                default:
                    SetStateInfo(STATE_ERROR, L"Unable to determine whether handset supports this upgrade.");
                    return;
                }
                LogText("Comparing versions");
                LogPrintf("Loader current: %s upgrade: %s", handset->m_szLoaderVersion, builtin::kLoaderVersion);
                LogPrintf("App current: %s upgrade: %s", handset->m_szAppFwVersion, builtin::kAppFwVersion);
                LogPrintf("Atmega current: %s upgrade: %s", handset->m_szAtmegaFwVersion, builtin::kAtmegaFwVersion);
                LogPrintf("Trx current: %s upgrade: %s", handset->m_szTrxFwVersion, builtin::kTrxFwVersion);
                LogPrintf("Combined key current: %s upgrade: %s", handset->m_szCombinedVersion,
                          builtin::kCombinedVersion);
                m_strUpgradeFlags = PlanLettersFromVersions(*handset);
            }
        }

        // Reset for each handset, so after the loop m_nTotalWeight, the step weights and
        // m_nTotalSteps describe only the last handset.
        m_nTotalWeight = 0;
        m_nDoneWeight = 0;
        std::size_t weighted = 0;
        for (wchar_t letter : m_strUpgradeFlags) {
            // A letter that makes no step is skipped whole, so its weight is not counted either.
            std::shared_ptr<CUpgrade> step = m_CreateStep(letter, this);
            if (!step)
                continue;
            handset->m_Upgrades.push_back(std::move(step));
            // For "lbk" this adds 5, 5 and 0 for a total of 10; in "br" the 'r' step gets no
            // entry, so the array holds fewer weights than there are steps.
            const int weight = PlanLetterWeight(letter);
            if (weight >= 0) {
                m_nTotalWeight += weight;
                // "-u:" holds at most 10 letters and a computed plan 5, but the array is fixed.
                if (weighted < m_anStepWeights.size())
                    m_anStepWeights[weighted++] = weight;
            }
        }
        if (!m_strUpgradeFlags.empty())
            planned = true;
        LogPrintf("m_strUpgradeFlags: %s", platform::Narrow(m_strUpgradeFlags).c_str());
        m_strUpgradeFlags.clear();
        m_nTotalSteps = static_cast<int>(handset->m_Upgrades.size());
    }

    // One handset in a recovery mode makes the state STATE_RECOVERY_REQUIRED for all, ahead of a
    // normal plan.
    SetState(recovery ? STATE_RECOVERY_REQUIRED : planned ? STATE_READY : STATE_UP_TO_DATE);
    if (m_bConfirmed)
        OnStartClicked();
}

void CZarnUpgradeToolDlg::StartNextUpgrade()
{
    CHandset* handset = GetFirstHandset();
    if (handset == nullptr || handset->m_Upgrades.empty())
        return;
    std::shared_ptr<CUpgrade> step = handset->m_Upgrades.front();

    wchar_t counter[64];
    std::swprintf(counter, sizeof counter / sizeof counter[0], L"upgrade %d of %d.", m_nCurrentStep + 1, m_nTotalSteps);
    LogTextW(L"Processing '" + step->GetName() + L"', " + counter);

    StopWaitTimer();
    m_nStepWeight = StepWeight(m_nCurrentStep);
    m_pCompletedStep = nullptr;

    if (step->StartUpgrade(Handsets()) == 0) {
        LogText("Failed to start upgrade");
        ShowError(IDS_RECONNECT_HANDSET, IDS_REASON_CANNOT_LOCATE, 1);
    }
}

void CZarnUpgradeToolDlg::UpdateProgress(int percent)
{
    const int total = m_nTotalWeight;
    // Nothing is weighted: the bar waits for the end of the run.
    if (total == 0)
        return;
    // Finished weight plus this step's share, scaled to 94 of the bar: with total 12, done 5 and
    // step weight 5 at 50%, (2.5 + 5) * 94 / 12 = 58.75, shown as 58.
    const double exact = (percent / 100.0 * m_nStepWeight + m_nDoneWeight) * 94.0 / total;
    const int position = static_cast<int>(exact);
    int shown = m_nProgressPos;
    // The compare-exchange loop only ever raises m_nProgressPos, so a late report from another
    // worker cannot move the bar back.
    while (position > shown && !m_nProgressPos.compare_exchange_weak(shown, position)) {
    }
    LogPrintf("Upgrade progress %d%%", position);
    PostMessage(platform::WM_COMMAND, ID_REFRESH_PROGRESS);
}

void CZarnUpgradeToolDlg::UpgradeComplete()
{
    // Called from worker threads; the handling is moved onto the dialog thread, where the step
    // lists and timers are used.
    RunOnDialogThread([this] { UpgradeCompleteOnDialogThread(); });
}

// 0 while any handset has not set its done flag; once all have, each handset whose result is 0
// joins m_DroppedHandsets and 1 is returned.
int CZarnUpgradeToolDlg::CheckResults(std::atomic<int> CHandset::* done, std::atomic<int> CHandset::* result)
{
    const CHandsetList handsets = Handsets();
    for (CHandset* handset : handsets) {
        if ((handset->*done).load() == 0)
            return 0;
    }
    for (CHandset* handset : handsets) {
        if ((handset->*result).load() == 0)
            m_DroppedHandsets.push_back(handset);
    }
    return 1;
}

void CZarnUpgradeToolDlg::UpgradeCompleteOnDialogThread()
{
    LogText("CZarnUpgradeToolDlg::UpgradeComplete()");

    int cont = 1;
    CHandset* first = nullptr;
    if (const CHandsetList handsets = Handsets(); !handsets.empty())
        first = handsets.front();
    const CUpgrade* step = first != nullptr && !first->m_Upgrades.empty() ? first->m_Upgrades.front().get() : nullptr;
    // Several handsets' workers report the same step; once it has been acted on, the others
    // have nothing left to do.
    if (step != nullptr && step == m_pCompletedStep)
        return;

    if (step != nullptr) {
        // Only the Atmega, transceiver and key steps wait for every handset; any other step type
        // goes on at its first report.
        switch (first->m_Upgrades.front()->GetUpgradeType()) {
        case UPGRADE_ATMEGA:
            LogText("Checking Atmega Upgrades");
            cont = CheckResults(&CHandset::m_bAtmegaDone, &CHandset::m_nAtmegaResult);
            break;
        case UPGRADE_TRANSCEIVER:
            LogText("Checking Trx Upgrades");
            cont = CheckResults(&CHandset::m_bTrxDone, &CHandset::m_nTrxResult);
            break;
        case UPGRADE_VERSION_KEYS:
            LogText("Checking key Upgrades");
            cont = CheckResults(&CHandset::m_bKeysDone, &CHandset::m_nKeysResult);
            break;
        default:
            break;
        }
    }

    const CHandsetList remaining = Handsets();
    LogPrintf("Cont: %d, handsets %d", cont, static_cast<int>(remaining.size()));

    // While some handset is unfinished this report is dropped; the report that finds every handset
    // done completes the step.
    if (cont == 0 && !remaining.empty())
        return;

    if (!remaining.empty()) {
        // Marking the step handled makes the other workers' reports for it return early above.
        m_pCompletedStep = step;
        for (CHandset* handset : remaining) {
            const int mode = handset->m_nMode;
            if (mode == MODE_DFU || mode == MODE_LUA || mode == MODE_TRX_UPGRADE || mode == MODE_ATMEGA_UPGRADE)
                handset->m_nMode = MODE_PHONE;
        }
        LogText("Waiting for handset to restart ... ");
        // The step's weight counts as done now, before the 10 s restart wait, so the next step's
        // progress starts above it.
        m_nDoneWeight += m_nStepWeight;
        SetTimer(TIMER_RESTART_WAIT, 10000);
        StartWaitTimer(10);
        return;
    }

    LogText("No more handsets left!");
    ShowError(IDS_CANNOT_LOCATE_HANDSET, IDS_REASON_CANNOT_LOCATE, 1);
}

// After the restart wait, drops the front step from every handset and starts the next, or reports
// success once the first handset has none left.
void CZarnUpgradeToolDlg::OnRestartWaitTimer()
{
    KillTimer(TIMER_RESTART_WAIT);
    CHandset* first = GetFirstHandset();
    if (first == nullptr || first->m_Upgrades.empty()) {
        UpgradeSucceeded();
        return;
    }
    for (CHandset* handset : Handsets()) {
        if (!handset->m_Upgrades.empty())
            handset->m_Upgrades.pop_front();
    }
    if (!first->m_Upgrades.empty()) {
        ++m_nCurrentStep;
        StartNextUpgrade();
    } else {
        UpgradeSucceeded();
    }
}
