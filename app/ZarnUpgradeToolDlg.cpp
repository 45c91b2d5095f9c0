/*
 * Implements the main dialog's behaviour, from start-up to exit. Start-up opens the log, records
 * the built-in versions, binds the controls, checks the serial driver and the compatibility file,
 * and then begins a handset scan unless a check failed. Every change of state goes through
 * SetState, SetStateInfo or SetStateError: these store m_nState, notify observers and let
 * UpdateStateDisplay rewrite the heading, info text, version line and Start button. Reports from
 * the scan or worker threads are posted or handed to the dialog thread as commands, messages or
 * tasks, so controls and timers change only there. The Start button walks the handset mode,
 * battery and charger checks before switching to upgrading or recovering and starting the first
 * step.
 */
#include "app/ZarnUpgradeToolDlg.h"

#include "app/BuiltInVersions.h"
#include "app/CommandLineOption.h"
#include "app/PlanSteps.h"
#include "app/ProductVersion.h"
#include "app/RunLog.h"
#include "app/SerialDriverCheck.h"
#include "dfuengine/DFUEngine.h"
#include "platform/CommandLine.h"
#include "platform/ExecutablePath.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "platform/WideText.h"
#include "resources/DialogTemplates.h"
#include "resources/StringIds.h"

#include <algorithm>
#include <cstdio>
#include <thread>

namespace {

constexpr const wchar_t kSearchingHeading[] = L"Searching for handset...";
constexpr const wchar_t kConnectedHeading[] = L"Handset State: Connected";
// Differs from kUpgradeVersion only in the capital of "software"; STATE_STARTING uses this one and
// the later upgrade states use the other.
constexpr const wchar_t kUpgradeVersionStarting[] = L"Upgrade your Tessary handset software to ";
constexpr const wchar_t kUpgradeVersion[] = L"Upgrade your Tessary handset Software to ";
constexpr const wchar_t kRecoverVersion[] = L"Recover your Tessary handset Software to ";
constexpr const wchar_t kClickStartToContinue[] = L"Click start to continue";
constexpr const wchar_t kUnknownError[] = L"Unknown Error";
constexpr const wchar_t kCloseQuestion[] =
    L"Upgrade in progress - are you sure you wish to close?  Handset operation may be impaired!";

// Start-up uses the background in stretch mode.
constexpr int kBitmapStretch = CBitmapDialog::BITMAP_STRETCH;

// Called on each UpdateStateDisplay; each case that shows a version line appends the result to a
// fixed prefix.
std::wstring CombinedVersion()
{
    return platform::Widen(builtin::kCombinedVersion);
}

// The program file named by the command line. On the original platform the whole line,
// without its quotes, was taken as the file name, which names the program only when it was
// started without arguments; here the program path at the front of the line is taken.
std::string ProgramFileOf(const std::wstring& commandLine)
{
    std::wstring path;
    // A quoted line keeps the text between its first two quotes, so "C:\A B\t.exe" -x gives C:\A
    // B\t.exe; with no closing quote, everything after the opening quote is kept.
    if (!commandLine.empty() && commandLine[0] == L'"') {
        const std::size_t close = commandLine.find(L'"', 1);
        path = commandLine.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1);
    } else {
        // An unquoted line is cut at its first space, so a path with spaces must be quoted; with
        // no space, find returns npos and the whole line is kept.
        path = commandLine.substr(0, commandLine.find(L' '));
    }
    // Removes any quotes still left, such as one inside an unquoted first word.
    std::erase(path, L'"');
    return platform::Narrow(path);
}

// The ProductVersion of a program file's version information; false when it has none.
bool ReadProductVersion(const std::string& file, std::string& version)
{
    // ProductVersion takes no file name, so a version is given only when the path is the running
    // executable; any other path returns false and leaves version unchanged.
    if (!platform::IsRunningExecutable(file))
        return false;
    version = ProductVersion();
    return true;
}

} // namespace

// Delegates with default Options: a new inventory, the platform clock, device watching on, the
// default serial check and the default step factory.
CZarnUpgradeToolDlg::CZarnUpgradeToolDlg() : CZarnUpgradeToolDlg(Options{}) {}

// Empty options fall back to defaults here, so m_pInventory, m_CheckSerialDriver and m_CreateStep
// are never empty afterwards; the clock is moved into the base, which is built before any member.
CZarnUpgradeToolDlg::CZarnUpgradeToolDlg(Options options)
    : CBitmapDialog(std::move(options.clock)),
      m_pInventory(options.inventory ? std::move(options.inventory) : std::make_unique<CHandsetInventory>()),
      m_StateText(resources::IDC_STATE_TEXT),
      m_VersionText(resources::IDC_VERSION_TEXT, L"Upgrade your Tessary Dravik Push-to-Talk Software to"),
      m_InfoText(resources::IDC_INFO_TEXT, L"Info"),
      m_Progress(resources::IDC_PROGRESS, platform::ControlKind::Progress),
      m_StartButton(resources::IDC_START, L"Upgrade"),
      m_ExitButton(resources::IDOK_EXIT, L"Exit"),
      m_bWatchDevices(options.watchDevices),
      m_CheckSerialDriver(options.checkSerialDriver ? std::move(options.checkSerialDriver) : CheckSerialDriver),
      m_CreateStep(options.createStep ? std::move(options.createStep) : CreatePlanStep)
{
}

CZarnUpgradeToolDlg::~CZarnUpgradeToolDlg()
{
    // No more device events; the scan thread ends with the inventory, before the controls.
    m_pDeviceWatch.reset();
    // m_pInventory is declared before the controls, so without this reset it would be destroyed
    // after them.
    m_pInventory.reset();
}

int CZarnUpgradeToolDlg::StepWeight(int index) const
{
    // Out-of-range indexes give 0 without touching the array; for example, StepWeight(20) is 0
    // because kMaxPlannedSteps is 20.
    return index >= 0 && index < kMaxPlannedSteps ? m_anStepWeights[static_cast<std::size_t>(index)].load() : 0;
}

// ---------------------------------------------------------------------------------------
// Start-up

bool CZarnUpgradeToolDlg::OnInitDialog()
{
    // The run log is opened before any LogText call below.
    OpenRunLog();
    DFUEngine::InitDLL();

    const std::wstring commandLine = platform::GetCommandLine();
    LogTextW(L"Started as " + commandLine);
    // Parsed once from the full command line and kept for UpgradeFlags().
    m_strUpgradeFlags = GetCommandLineOption(commandLine);

    // The product version is logged only when the program path taken from the command line is the
    // running executable.
    if (std::string version; ReadProductVersion(ProgramFileOf(commandLine), version)) {
        LogText("Product version:");
        LogText(version.c_str());
    }

    LogText("This tool incorporates:");
    LogPrintf("Combined ver %s", builtin::kCombinedVersion);
    LogPrintf("App ver %s", builtin::kAppFwVersion);
    LogPrintf("Loader ver %s", builtin::kLoaderVersion);
    LogPrintf("Atmega ver %s", builtin::kAtmegaFwVersion);
    LogPrintf("ZarnA Trx ver %s", builtin::kTrxFwVersion);

    // The dialog's thread is the one that runs this (DoModal bound the loop to it).
    Loop().BindToCurrentThread();

    // The controls are bound before the first UpdateStateDisplay, which writes to them.
    BindControl(m_StateText);
    BindControl(m_VersionText);
    BindControl(m_InfoText);
    BindControl(m_Progress);
    BindControl(m_StartButton);
    BindControl(m_ExitButton);

    // The separator and About item are added only when the string loads and is non-empty;
    // WindowProc answers IDM_ABOUTBOX from the system menu.
    if (std::wstring about; platform::LoadString(IDS_ABOUTBOX, about) && !about.empty()) {
        AppendSystemMenu(0, L"");
        AppendSystemMenu(IDM_ABOUTBOX, about);
    }

    SetBitmap(resources::IDB_BACKGROUND, kBitmapStretch);
    // Positions are percentages; STATE_COMPLETE sets 100, which fills the bar.
    m_Progress.SetRange(0, 100);

    // m_nState is still STATE_STARTING, so this shows the searching heading, disables Start and
    // resets progress.
    UpdateStateDisplay();
    // Charger confirmation starts cleared; OnStartClicked sets it, and STATE_COMPLETE clears it
    // again.
    m_bConfirmed = false;

    // Both prerequisite checks run even when the first one fails, so a compatibility error text
    // replaces the serial-driver text while the state stays STATE_ERROR.
    bool failed = false;
    if (m_CheckSerialDriver() == 0) {
        SetStateInfo(STATE_ERROR, L"Failed to initialise upgrade tool, update required to usbser.sys.");
        failed = true;
    }
    // The matrix must exist before Load is called on it below.
    CreateCompatibility();
    if (m_pCompatibility->Load() == 0) {
        SetStateInfo(STATE_ERROR, L"Failed to initialise upgrade tool, compatibility file missing or corrupt.");
        failed = true;
    }

    // Device events may arrive on another thread; posting WM_DEVICECHANGE moves the rescan
    // decision to WindowProc on the dialog thread.
    if (m_bWatchDevices) {
        m_pDeviceWatch = platform::GetDeviceSetup().Watch(
            [this](const platform::DeviceEvent&) { PostMessage(platform::WM_DEVICECHANGE); });
    }

    // After a failed check no scan starts here, but a later device change can still begin one,
    // because WindowProc rescans from STATE_ERROR.
    if (!failed) {
        LogTextW(L"Enumerating handsets");
        BeginEnumeration();
        LogTextW(L"Finished!");
    }
    return true;
}

void CZarnUpgradeToolDlg::CreateCompatibility()
{
    // Replaces any previous matrix; Load is called separately by OnInitDialog.
    m_pCompatibility = std::make_unique<CCompatibilityMatrix>();
}

// ---------------------------------------------------------------------------------------
// States

void CZarnUpgradeToolDlg::SetState(int state)
{
    // The state is stored before the notification and the redraw so that both see the new value.
    m_nState = state;
    NotifyStateChanged(state);
    UpdateStateDisplay();
    Invalidate();
}

void CZarnUpgradeToolDlg::SetStateInfo(int state, const std::wstring& text)
{
    m_nState = state;
    NotifyStateChanged(state);
    UpdateStateDisplay();
    // Written after UpdateStateDisplay so that it overrides that state's default info text.
    m_InfoText.SetWindowText(text);
    Invalidate();
}

void CZarnUpgradeToolDlg::SetStateError(int state, const std::wstring& message, const std::wstring& heading)
{
    m_nState = state;
    NotifyStateChanged(state);
    UpdateStateDisplay();
    // Heading and message go after UpdateStateDisplay so that they replace its default heading and
    // "Unknown Error" text.
    m_StateText.SetWindowText(heading);
    m_InfoText.SetWindowText(message);
    Invalidate();
}

void CZarnUpgradeToolDlg::UpdateStateDisplay()
{
    const std::wstring combined = CombinedVersion();
    switch (m_nState.load()) {
    case STATE_STARTING:
        m_StateText.SetWindowText(kSearchingHeading);
        m_InfoText.SetWindowText(L"");
        m_VersionText.SetWindowText(kUpgradeVersionStarting + combined);
        m_StartButton.EnableWindow(false);
        ResetProgress();
        break;
    case STATE_SEARCHING:
        m_StateText.SetWindowText(kSearchingHeading);
        m_InfoText.SetWindowText(L"");
        m_VersionText.SetWindowText(kUpgradeVersion + combined);
        m_StartButton.EnableWindow(false);
        break;
    case STATE_READY:
        m_StateText.SetWindowText(kConnectedHeading);
        m_InfoText.SetWindowText(L"Ready to upgrade");
        m_VersionText.SetWindowText(kUpgradeVersion + combined);
        m_StartButton.EnableWindow(true);
        ResetProgress();
        break;
    case STATE_UPGRADING:
        m_StateText.SetWindowText(L"Handset state: Upgrading...");
        m_InfoText.SetWindowText(L"");
        m_VersionText.SetWindowText(kUpgradeVersion + combined);
        m_StartButton.EnableWindow(false);
        break;
    case STATE_RECOVERY_REQUIRED:
        m_StateText.SetWindowText(L"Handset State: Recovery required");
        m_InfoText.SetWindowText(L"This handset's software may be damaged or incomplete - click Start to fix");
        m_VersionText.SetWindowText(kRecoverVersion + combined);
        m_StartButton.EnableWindow(true);
        ResetProgress();
        break;
    case STATE_RECOVERING:
        m_StateText.SetWindowText(L"Handset State: Recovering...");
        m_InfoText.SetWindowText(L"");
        m_VersionText.SetWindowText(kRecoverVersion + combined);
        m_StartButton.EnableWindow(false);
        break;
    case STATE_UP_TO_DATE:
        m_StateText.SetWindowText(kConnectedHeading);
        m_InfoText.SetWindowText(L"This handset is up-to-date");
        m_VersionText.SetWindowText(L"");
        m_StartButton.EnableWindow(false);
        ResetProgress();
        break;
    case STATE_COMPLETE:
        m_StateText.SetWindowText(kConnectedHeading);
        m_InfoText.SetWindowText(L"Upgrade Complete");
        m_VersionText.SetWindowText(kUpgradeVersion + combined);
        m_StartButton.EnableWindow(false);
        SetProgress(100);
        // Clearing confirmation means any later run must pass the charger check again.
        m_bConfirmed = false;
        break;
    // The confirm states keep the heading and version line of the state before them; SetStateInfo
    // then replaces this info text with its own prompt.
    case STATE_CONFIRM_UPGRADE:
    case STATE_CONFIRM_RECOVERY:
        m_InfoText.SetWindowText(kClickStartToContinue);
        m_StartButton.EnableWindow(true);
        break;
    case STATE_NO_HANDSET:
        m_StateText.SetWindowText(L"No Handset found");
        m_InfoText.SetWindowText(L"");
        m_StartButton.EnableWindow(false);
        ResetProgress();
        break;
    case STATE_ERROR:
        m_StateText.SetWindowText(L"Error - click Exit to close");
        m_InfoText.SetWindowText(kUnknownError);
        m_VersionText.SetWindowText(L"");
        m_StartButton.EnableWindow(false);
        break;
    case STATE_UPGRADE_FAILED:
        m_StateText.SetWindowText(L"Upgrade Failed - click Exit to close");
        m_InfoText.SetWindowText(kUnknownError);
        m_VersionText.SetWindowText(L"");
        m_StartButton.EnableWindow(false);
        break;
    // An unknown state repaints without touching the controls or the Start label.
    default:
        Invalidate();
        return;
    }
    // Each known state relabels the button, replacing the constructor's "Upgrade" label.
    m_StartButton.SetWindowText(L"Start");
    Invalidate();
}

void CZarnUpgradeToolDlg::ResetProgress()
{
    // The bar itself changes only when the dialog loop handles the posted ID_REFRESH_PROGRESS, so
    // this path works from any thread.
    m_nProgressPos = 0;
    PostMessage(platform::WM_COMMAND, ID_REFRESH_PROGRESS);
}

CHandsetList CZarnUpgradeToolDlg::Handsets() const
{
    // Any handset pointer equal to a dropped entry is removed from this copy; the inventory's own
    // list is unchanged.
    CHandsetList handsets = m_pInventory->Handsets();
    std::erase_if(handsets, [this](CHandset* handset) {
        return std::find(m_DroppedHandsets.begin(), m_DroppedHandsets.end(), handset) != m_DroppedHandsets.end();
    });
    return handsets;
}

// Logs "Found Handset" on every call that finds one, so each caller adds a log line.
CHandset* CZarnUpgradeToolDlg::GetFirstHandset()
{
    const CHandsetList handsets = Handsets();
    if (handsets.empty())
        return nullptr;
    CHandset* handset = handsets.front();
    LogText("Found Handset");
    return handset;
}

// ---------------------------------------------------------------------------------------
// Scans

void CZarnUpgradeToolDlg::BeginEnumeration()
{
    // Only the first handset that is not dropped has its plan cleared, because this runs before
    // m_DroppedHandsets is emptied.
    if (CHandset* handset = GetFirstHandset())
        handset->m_Upgrades.clear();
    m_DroppedHandsets.clear();
    SetState(STATE_SEARCHING);
    StartScan();
}

void CZarnUpgradeToolDlg::StartScan()
{
    // The inventory reports back through ScanComplete on this interface, possibly from its scan
    // thread.
    m_pInventory->StartEnumeration(this);
}

void CZarnUpgradeToolDlg::ScanComplete(int /*handsets*/)
{
    // The handset count is ignored; the posted command makes DetermineUpgrades run on the dialog
    // thread.
    PostMessage(platform::WM_COMMAND, ID_SCAN_COMPLETE);
}

// ---------------------------------------------------------------------------------------
// Start

void CZarnUpgradeToolDlg::OnStartClicked()
{
    LogText("Start Upgrade button pressed");
    const int state = m_nState;
    // Start acts only in the four states that enable the button; clicks in any other state are
    // logged and then ignored.
    if (state != STATE_READY && state != STATE_RECOVERY_REQUIRED && state != STATE_CONFIRM_UPGRADE &&
        state != STATE_CONFIRM_RECOVERY)
        return;

    CHandset* handset = GetFirstHandset();
    if (handset == nullptr) {
        SetState(STATE_NO_HANDSET);
        return;
    }
    // An empty plan leaves nothing to do, so the run is reported complete without any
    // confirmation.
    if (handset->m_Upgrades.empty()) {
        SetState(STATE_COMPLETE);
        return;
    }

    if (handset->m_nMode == MODE_PTT) {
        LogText("Refusing to upgrade due to handset in PTT mode!");
        SetStateInfo(STATE_ERROR,
                     L"Cannot upgrade handset in PTT Mode - please switch to Phone Mode and restart upgrade tool.");
        // The battery check below still runs and may replace the text; the state stops it.
    }

    // For example, on battery with 3 bars, the first click from STATE_READY moves to
    // STATE_CONFIRM_UPGRADE and returns at the check below, and a second click in that state sets
    // m_bConfirmed; with fewer than 2 bars the state becomes STATE_ERROR instead.
    if (!m_bConfirmed) {
        const int current = m_nState;
        switch (handset->m_nCharger) {
        case CHARGER_CONNECTED:
            m_bConfirmed = true;
            break;
        case CHARGER_ON_BATTERY:
            if (handset->m_nBars < 2) {
                LogText("Refusing to upgrade due to not enough bars / no charger!");
                SetStateInfo(STATE_ERROR, L"Battery too low - please connect charger and restart upgrade tool");
            } else if (current == STATE_READY) {
                SetStateInfo(STATE_CONFIRM_UPGRADE,
                             L"Upgrading with charger connected is recommended - click Start again to continue");
            } else if (current == STATE_RECOVERY_REQUIRED) {
                SetStateInfo(STATE_CONFIRM_RECOVERY,
                             L"Upgrading with charger connected is recommended - click Start again to continue");
            } else if (current == STATE_CONFIRM_UPGRADE || current == STATE_CONFIRM_RECOVERY) {
                m_bConfirmed = true;
            }
            break;
        // From STATE_READY the unknown charger case asks first, while from STATE_RECOVERY_REQUIRED
        // it confirms at once.
        case CHARGER_UNKNOWN:
            if (current == STATE_READY) {
                SetStateInfo(STATE_CONFIRM_UPGRADE,
                             L"Charger may not be connected as recommended - click Start again to continue");
            } else if (current == STATE_RECOVERY_REQUIRED || current == STATE_CONFIRM_UPGRADE) {
                m_bConfirmed = true;
            }
            break;
        // Any other charger value leaves m_bConfirmed false, so the click ends at the check below.
        default:
            break;
        }
    }

    if (!m_bConfirmed)
        return;
    // Stops on the PTT or battery errors set above, including when m_bConfirmed was already true
    // from an earlier click.
    if (m_nState == STATE_ERROR)
        return;

    m_nCurrentStep = 0;
    // The step counters restart for each run, and TotalSteps is the size of the handset's plan.
    m_nTotalSteps = static_cast<int>(handset->m_Upgrades.size());
    if (m_nTotalSteps <= 0)
        return;

    // The running state chosen here is what WindowProc, OnOK and OnCancel later test.
    const int current = m_nState;
    if (current == STATE_READY || current == STATE_CONFIRM_UPGRADE)
        SetState(STATE_UPGRADING);
    else if (current == STATE_RECOVERY_REQUIRED || current == STATE_CONFIRM_RECOVERY)
        SetState(STATE_RECOVERING);
    StartNextUpgrade();
}

// ---------------------------------------------------------------------------------------
// Errors and the end

void CZarnUpgradeToolDlg::ShowError(unsigned messageId, unsigned reasonId, int code)
{
    std::wstring message;
    std::wstring reason;
    // Both string-table lookups must succeed; if either id is missing, nothing is logged or shown.
    if (platform::LoadString(messageId, message) && platform::LoadString(reasonId, reason))
        ShowError(message, reason, code);
}

void CZarnUpgradeToolDlg::ShowError(const std::wstring& message, const std::wstring& reason, int /*code*/)
{
    // The reason becomes the heading, and code is not used.
    std::wstring heading = L"Error - " + reason;
    LogText("ShowError");
    LogTextW(message);
    // The strings are captured by value, so the task stays valid after a worker thread's call
    // returns.
    RunOnDialogThread([this, message, heading = std::move(heading)] { ShowErrorOnDialogThread(message, heading); });
}

void CZarnUpgradeToolDlg::ShowErrorOnDialogThread(const std::wstring& message, const std::wstring& heading)
{
    // Failures during an active or confirming run become STATE_UPGRADE_FAILED, and failures in
    // idle or finished states become STATE_ERROR; any other value changes nothing.
    switch (m_nState.load()) {
    case STATE_UPGRADING:
    case STATE_RECOVERING:
    case STATE_CONFIRM_UPGRADE:
    case STATE_CONFIRM_RECOVERY:
    case 13:
    case STATE_UPGRADE_FAILED:
        SetStateError(STATE_UPGRADE_FAILED, message, heading);
        break;
    case STATE_STARTING:
    case STATE_SEARCHING:
    case STATE_READY:
    case STATE_RECOVERY_REQUIRED:
    case STATE_UP_TO_DATE:
    case STATE_COMPLETE:
    case STATE_NO_HANDSET:
    case STATE_ERROR:
        SetStateError(STATE_ERROR, message, heading);
        break;
    default:
        break;
    }
}

void CZarnUpgradeToolDlg::InformAndExit(const std::wstring& text, bool bInformation)
{
    // Set first, so the IDCANCEL posted at the end passes OnCancel without the close question.
    m_bExiting = true;
    LogText("InformAndExit");
    LogTextW(text);
    // The message box returns only once the user answers it, and the dialog is closed only after
    // that.
    platform::MessageBox(text + L"  Application will exit.",
                         bInformation ? platform::MessageIcon::Information : platform::MessageIcon::Error,
                         platform::MessageButtons::Ok);
    CloseRunLog();
    // Posted rather than handled directly, so the close runs after this call returns to the loop.
    PostMessage(platform::WM_COMMAND, platform::IDCANCEL);
}

void CZarnUpgradeToolDlg::UpgradeSucceeded()
{
    // STATE_COMPLETE is set before the exit notice, which clears m_bConfirmed and moves progress
    // to 100.
    SetState(STATE_COMPLETE);
    InformAndExit(L"Upgrade completed successfully.", true);
}

// ---------------------------------------------------------------------------------------
// Reports from other threads

void CZarnUpgradeToolDlg::ReportStatus(const char* format, va_list args)
{
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args); // cut to the buffer; the text is not shown
    // Calls on the dialog thread post no refresh; calls from any other thread post one refresh per
    // report.
    if (!IsDialogThread())
        PostMessage(platform::WM_COMMAND, ID_REFRESH_PROGRESS);
}

void CZarnUpgradeToolDlg::ReportManifest(DFUEngine* engine, const char* format, va_list args)
{
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    // The engine pointer travels as the message's integer parameter; the WM_START_MANIFEST handler
    // returns without using it.
    if (engine != nullptr)
        PostMessage(WM_START_MANIFEST, reinterpret_cast<std::uintptr_t>(engine));
    if (!IsDialogThread())
        PostMessage(platform::WM_COMMAND, ID_REFRESH_PROGRESS);
}

void CZarnUpgradeToolDlg::SetProgress(int position)
{
    // An atomic store, so worker threads may call this; only the update of the bar goes through
    // the dialog loop.
    m_nProgressPos = position;
    PostMessage(platform::WM_COMMAND, ID_REFRESH_PROGRESS);
}

void CZarnUpgradeToolDlg::StartWaitTimer(int seconds)
{
    // Timers belong to the dialog thread, so the restart happens there.
    RunOnDialogThread([this, seconds] { StartWaitTimerOnDialogThread(seconds); });
}

void CZarnUpgradeToolDlg::StartWaitTimerOnDialogThread(int seconds)
{
    // Killing the timer first restarts the count when a wait is already running.
    KillTimer(TIMER_WAIT_TICK);
    m_nWaitTicks = seconds;
    m_nWaitTicksDone = 0;
    // Ticks once a second until OnTimer sees the count reached and stops it.
    SetTimer(TIMER_WAIT_TICK, 1000);
}

void CZarnUpgradeToolDlg::StopWaitTimer()
{
    KillTimer(TIMER_WAIT_TICK);
}

// ---------------------------------------------------------------------------------------
// Messages

std::intptr_t CZarnUpgradeToolDlg::WindowProc(const platform::Message& message)
{
    switch (message.message) {
    case platform::WM_DEVICECHANGE: {
        LogText("WM_DEVICECHANGE");
        // Rescans only in settled states; in starting, searching, upgrading, recovering or
        // upgrade-failed, device changes are only logged.
        switch (m_nState.load()) {
        case STATE_READY:
        case STATE_RECOVERY_REQUIRED:
        case STATE_UP_TO_DATE:
        case STATE_COMPLETE:
        case STATE_CONFIRM_UPGRADE:
        case STATE_CONFIRM_RECOVERY:
        case STATE_NO_HANDSET:
        case STATE_ERROR:
            LogText("Beginning new enumeration");
            BeginEnumeration();
            break;
        default:
            LogPrintf("No action in state %d", m_nState.load());
            break;
        }
        return 1;
    }
    case WM_RESCAN:
        // Rescans in any state, unlike WM_DEVICECHANGE.
        BeginEnumeration();
        return 0;
    case WM_START_MANIFEST:
        // The DFU engine's manifest phase starts here once the engine is part of the build.
        return 0;
    case platform::WM_SYSCOMMAND:
        // Commands 16 to 31 are the about box.
        if ((message.wParam & 0xFFF0) == IDM_ABOUTBOX) {
            platform::MessageBox(L"Tessary Dravik Push-to-Talk Software Upgrade Tool, Version 1.0",
                                 platform::MessageIcon::Information, platform::MessageButtons::Ok);
            return 0;
        }
        return CBitmapDialog::WindowProc(message);
    default:
        return CBitmapDialog::WindowProc(message);
    }
}

void CZarnUpgradeToolDlg::OnCommand(unsigned id)
{
    switch (id) {
    case ID_REFRESH_PROGRESS:
        // Reads the latest atomic position, so several queued refreshes all show the most recent
        // value.
        m_Progress.SetPos(m_nProgressPos);
        break;
    case ID_SCAN_COMPLETE:
        DetermineUpgrades();
        break;
    case IDC_START:
        OnStartClicked();
        break;
    default:
        CBitmapDialog::OnCommand(id);
        break;
    }
}

void CZarnUpgradeToolDlg::OnTimer(unsigned id)
{
    if (id == TIMER_WAIT_TICK) {
        // With m_nWaitTicks 3, the ticks raise m_nWaitTicksDone to 1, 2 and 3, and the fourth tick
        // kills the timer; with 0, the first tick kills it.
        if (m_nWaitTicks != 0 && m_nWaitTicksDone != m_nWaitTicks)
            ++m_nWaitTicksDone;
        else
            KillTimer(TIMER_WAIT_TICK);
    } else if (id == TIMER_RESTART_WAIT) {
        OnRestartWaitTimer();
    }
}

bool CZarnUpgradeToolDlg::ConfirmClose()
{
    LogText("AfxMessageBox");
    LogTextW(kCloseQuestion);
    // Only Yes allows the close; No, Cancel or dismissing the box keep the dialog open.
    return platform::MessageBox(kCloseQuestion, platform::MessageIcon::Question, platform::MessageButtons::YesNoCancel) ==
           platform::kAnswerYes;
}

void CZarnUpgradeToolDlg::OnOK()
{
    const int state = m_nState;
    // Exit asks first only during upgrading or recovering; in other states it closes at once.
    if ((state == STATE_UPGRADING || state == STATE_RECOVERING) && !ConfirmClose())
        return;
    CBitmapDialog::OnOK();
}

void CZarnUpgradeToolDlg::OnCancel()
{
    // Cancel asks only while upgrading (not recovering) and not exiting, and only when the first
    // handset's current step returns 0 from CanAbort; otherwise it closes without asking.
    if (m_nState == STATE_UPGRADING && !m_bExiting) {
        const CHandsetList handsets = Handsets();
        CHandset* handset = handsets.empty() ? nullptr : handsets.front();
        if (handset != nullptr && !handset->m_Upgrades.empty() && handset->m_Upgrades.front()->CanAbort() == 0 &&
            !ConfirmClose())
            return;
    }
    CBitmapDialog::OnCancel();
}
