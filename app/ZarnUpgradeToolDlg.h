// The main dialog: the controller of the whole upgrade run. It shows one of a fixed set of
// states (heading, information text, version line, Start button, progress bar), starts the
// scans, plans and advances the upgrade steps, and receives the reports of the enumeration
// thread and of the upgrade worker threads.
//
// Threads. Everything that changes the dialog runs on its own thread (the one that runs its
// message loop). The callback interfaces may be called on any thread; there:
//  - the run-log lines of a report are written at once on the calling thread, so the log keeps
//    the order in which the worker did things;
//  - what changes the dialog (ShowError's state and texts, StartWaitTimer, and the whole of
//    UpgradeComplete: its checks of the handsets, its log lines and the restart wait) is handed
//    to the dialog's thread through its message loop, in the order of the calls; on the
//    dialog's own thread it runs at once. UpgradeComplete acts once per step, however many
//    handsets' workers report the step's end;
//  - the progress position and the plan's weights are atomics, so UpdateProgress and
//    SetProgress compute on the calling thread and post only the refresh of the bar.
#pragma once

#include "app/DialogMessages.h"
#include "app/Upgrade.h"
#include "compat/CompatibilityMatrix.h"
#include "discovery/HandsetInventory.h"
#include "platform/DeviceSetup.h"
#include "skin/BitmapDialog.h"
#include "skin/BlackButton.h"
#include "skin/BlackStatic.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CZarnUpgradeToolDlg : public CBitmapDialog, public CUpgradeInterface, public CHandsetInventoryInterface {
public:
    enum State : int {
        STATE_STARTING = 1,
        STATE_SEARCHING = 2,
        STATE_READY = 3,
        STATE_UPGRADING = 4,
        STATE_RECOVERY_REQUIRED = 5,
        STATE_RECOVERING = 6,
        STATE_UP_TO_DATE = 7,
        STATE_COMPLETE = 8,
        STATE_CONFIRM_UPGRADE = 9,
        STATE_CONFIRM_RECOVERY = 10,
        STATE_NO_HANDSET = 11,
        STATE_ERROR = 12,
        STATE_UPGRADE_FAILED = 14,
    };

    // Commands, messages and timers of the dialog (app/DialogMessages.h).
    static constexpr unsigned ID_SCAN_COMPLETE = ::ID_SCAN_COMPLETE;
    static constexpr unsigned ID_REFRESH_PROGRESS = ::ID_REFRESH_PROGRESS;
    static constexpr unsigned IDC_START = ::IDC_START;
    static constexpr unsigned WM_START_MANIFEST = ::WM_START_MANIFEST;
    static constexpr unsigned WM_RESCAN = ::WM_RESCAN;
    static constexpr unsigned TIMER_RESTART_WAIT = ::TIMER_RESTART_WAIT;
    static constexpr unsigned TIMER_WAIT_TICK = ::TIMER_WAIT_TICK;
    static constexpr unsigned IDM_ABOUTBOX = ::IDM_ABOUTBOX;
    static constexpr int kMaxPlannedSteps = 20;

    // The look that a graphical front-end gives the dialog (COLORREF values, 0x00BBGGRR).
    static constexpr std::uint32_t kProgressBackColour = 0xFEFEFE;
    static constexpr std::uint32_t kProgressBarColour = 0xEFAD42;
    static constexpr std::uint32_t kProgressControlBackColour = 0x000000;
    static constexpr std::uint32_t kTextColour = 0xFFFFFF;      // controls 1002, 1004, 1006
    static constexpr std::uint32_t kStartTextColour = 0x000000; // control 1001
    static constexpr int kTextFontHeight = 16;                  // bold (weight 700)
    static constexpr int kTextFontWeight = 700;

    struct Options {
        // The inventory to scan with; a new one when null (tests give their own).
        std::unique_ptr<CHandsetInventory> inventory;
        // The message loop's clock; the platform clock when empty.
        platform::MessageLoop::Clock clock;
        // Watch for USB arrivals and removals (WM_DEVICECHANGE).
        bool watchDevices = true;
        // The serial-driver prerequisite (1 passed, 0 failed); CheckSerialDriver when empty.
        std::function<int()> checkSerialDriver;
        // Makes the step of a plan letter; CreatePlanStep when empty.
        std::function<std::shared_ptr<CUpgrade>(wchar_t letter, CUpgradeInterface* pInterface)> createStep;
    };

    CZarnUpgradeToolDlg();
    explicit CZarnUpgradeToolDlg(Options options);
    ~CZarnUpgradeToolDlg() override;

    // --- What the front-ends read (on the dialog's thread) ---
    int GetState() const { return m_nState.load(); }
    const platform::Control& StateText() const { return m_StateText; }
    const platform::Control& VersionText() const { return m_VersionText; }
    const platform::Control& InfoText() const { return m_InfoText; }
    const platform::Control& Progress() const { return m_Progress; }
    const platform::Control& StartButton() const { return m_StartButton; }
    const platform::Control& ExitButton() const { return m_ExitButton; }

    // --- Dialog operations (dialog's thread) ---
    void SetState(int state);
    void SetStateInfo(int state, const std::wstring& text);
    void SetStateError(int state, const std::wstring& message, const std::wstring& heading);
    void UpdateStateDisplay();
    void ResetProgress();
    CHandset* GetFirstHandset();
    void BeginEnumeration();
    void OnStartClicked();
    void InformAndExit(const std::wstring& text, bool bInformation);
    void UpgradeSucceeded();
    // By string-table ids: shows nothing unless both texts load.
    void ShowError(unsigned messageId, unsigned reasonId, int code);
    void StopWaitTimer();
    void DetermineUpgrades();
    void StartNextUpgrade();

    // --- CUpgradeInterface and CHandsetInventoryInterface (any thread) ---
    void ReportManifest(DFUEngine* engine, const char* format, va_list args) override;
    void ReportStatus(const char* format, va_list args) override;
    void SetProgress(int position) override;
    void ShowError(const std::wstring& message, const std::wstring& reason, int code) override;
    void UpgradeComplete() override;
    void StartWaitTimer(int seconds) override;
    void UpdateProgress(int percent) override;
    void ScanComplete(int handsets) override;

    // --- Plan bookkeeping, read by tests and front-ends ---
    const std::wstring& UpgradeFlags() const { return m_strUpgradeFlags; }
    int TotalWeight() const { return m_nTotalWeight.load(); }
    int DoneWeight() const { return m_nDoneWeight.load(); }
    int StepWeight(int index) const;
    int TotalSteps() const { return m_nTotalSteps; }
    int CurrentStep() const { return m_nCurrentStep; }
    int ProgressPos() const { return m_nProgressPos.load(); }
    int WaitTicks() const { return m_nWaitTicks; }
    int WaitTicksDone() const { return m_nWaitTicksDone; }
    bool Exiting() const { return m_bExiting; }
    bool Confirmed() const { return m_bConfirmed; }
    CHandsetInventory& Inventory() { return *m_pInventory; }
    // The handsets of the last scan that are still in the run: the inventory's list without
    // the handsets that a failed per-handset step dropped.
    CHandsetList Handsets() const;
    CCompatibilityMatrix* Compatibility() { return m_pCompatibility.get(); }

protected:
    bool OnInitDialog() override;
    std::intptr_t WindowProc(const platform::Message& message) override;
    void OnCommand(unsigned id) override;
    void OnTimer(unsigned id) override;
    void OnOK() override;
    void OnCancel() override;

    // Begins the inventory's scan with the dialog as its interface (tests replace it).
    virtual void StartScan();
    // The restart-wait timer has expired: advance to the next step.
    void OnRestartWaitTimer();

private:
    void CreateCompatibility();
    void ShowErrorOnDialogThread(const std::wstring& message, const std::wstring& heading);
    void UpgradeCompleteOnDialogThread();
    void StartWaitTimerOnDialogThread(int seconds);
    // Result check of a per-handset step: 0 while a handset has not finished, else drops
    // the handsets whose result is 0 and returns 1.
    int CheckResults(std::atomic<int> CHandset::* done, std::atomic<int> CHandset::* result);
    // Asks whether to close during an upgrade; true for Yes.
    bool ConfirmClose();

    std::unique_ptr<CHandsetInventory> m_pInventory;

    CBlackStatic m_StateText;
    CBlackStatic m_VersionText;
    CBlackStatic m_InfoText;
    platform::Control m_Progress;
    CBlackButton m_StartButton;
    CBlackButton m_ExitButton;

    std::atomic<int> m_nProgressPos{0};
    std::atomic<int> m_nTotalWeight{0};
    std::atomic<int> m_nDoneWeight{0};
    std::atomic<int> m_nStepWeight{0};
    std::array<std::atomic<int>, kMaxPlannedSteps> m_anStepWeights{};
    std::atomic<int> m_nState{STATE_STARTING};
    int m_nTotalSteps = 0;
    int m_nCurrentStep = 0;
    std::wstring m_strUpgradeFlags;
    std::unique_ptr<CCompatibilityMatrix> m_pCompatibility;
    int m_nWaitTicks = 0;
    int m_nWaitTicksDone = 0;
    bool m_bExiting = false;
    bool m_bConfirmed = false;
    // Handsets dropped from the current scan's list after a failed per-handset step; cleared
    // when a new scan begins.
    std::vector<CHandset*> m_DroppedHandsets;
    // The step whose completion has already been acted on: a late UpgradeComplete for the same
    // step (several handsets finishing together) must not count its weight or arm the restart
    // wait twice.
    const CUpgrade* m_pCompletedStep = nullptr;

    bool m_bWatchDevices;
    std::function<int()> m_CheckSerialDriver;
    std::function<std::shared_ptr<CUpgrade>(wchar_t, CUpgradeInterface*)> m_CreateStep;
    std::unique_ptr<platform::DeviceWatch> m_pDeviceWatch;
};
