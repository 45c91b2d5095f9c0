// The step base: every upgrade action (a processor's programming, the version keys, a
// re-scan) is a CUpgrade run on worker threads, reporting to the dialog through
// CUpgradeInterface.
#pragma once

#include "discovery/Handset.h"
#include "discovery/WorkerThreadHandle.h"

#include <cstdarg>
#include <memory>
#include <string>

class DFUEngine;

// Implemented by the dialog. Every operation may be called on a worker thread (or on the DFU
// engine's callback thread).
class CUpgradeInterface {
public:
    virtual ~CUpgradeInterface() = default;
    // Status text; the engine's manifest phase is to be started on the dialog's thread.
    virtual void ReportManifest(DFUEngine* engine, const char* format, va_list args) = 0;
    virtual void ReportStatus(const char* format, va_list args) = 0;
    virtual void SetProgress(int position) = 0;
    virtual void ShowError(const std::wstring& message, const std::wstring& reason, int code) = 0;
    // The running step has finished.
    virtual void UpgradeComplete() = 0;
    virtual void StartWaitTimer(int seconds) = 0;
    // Progress of the running step, 0 to 100.
    virtual void UpdateProgress(int percent) = 0;
};

enum UpgradeType : int {
    UPGRADE_BLUECORE_LOADER = 1,
    UPGRADE_BLUECORE_APPLICATION = 2,
    UPGRADE_ATMEGA = 3,
    UPGRADE_TRANSCEIVER = 4,
    UPGRADE_VERSION_KEYS = 5,
    UPGRADE_RESCAN = 6,
};

// Milliseconds between the starts of one step's per-handset worker threads.
constexpr int kHandsetStartStaggerMs = 2000;

// Abstract base of every upgrade step. Steps are held through std::shared_ptr (CUpgradeList):
// each worker thread keeps the step alive until it has returned from it.
class CUpgrade : public std::enable_shared_from_this<CUpgrade> {
public:
    // perHandset: 1 runs DoUpgrade once per handset, each on its own thread; 0 runs
    // DoUpgradeAll once for the whole list on one thread.
    CUpgrade(CUpgradeInterface* pInterface, int perHandset);
    virtual ~CUpgrade();
    CUpgrade(const CUpgrade&) = delete;
    CUpgrade& operator=(const CUpgrade&) = delete;

    // Starts the step's worker thread(s): 1 when started (or nothing needed starting), 0 when
    // a worker thread could not be created.
    virtual int StartUpgrade(const CHandsetList& handsets);
    // Nonzero when closing the program during this step is harmless.
    virtual int CanAbort() = 0;
    virtual std::wstring GetName() = 0;
    virtual int GetUpgradeType() = 0;
    virtual void DoUpgradeAll(const CHandsetList& handsets) = 0;
    virtual void DoUpgrade(CHandset* handset) = 0;
    // By string-table ids: reports nothing unless both texts load.
    virtual void ShowError(unsigned messageId, unsigned reasonId, int code);
    // Reports nothing unless the message text loads.
    virtual void ShowError(unsigned messageId, const std::wstring& reason, int code);
    virtual void ShowError(const std::wstring& message, const std::wstring& reason, int code);
    // Both format into 1000 characters (longer texts are cut), write the text to the run log,
    // then forward the format and arguments.
    virtual void ReportManifest(DFUEngine* engine, const char* format, ...) __attribute__((format(printf, 3, 4)));
    virtual void ReportStatus(const char* format, ...) __attribute__((format(printf, 2, 3)));
    virtual void ReportProgress(int percent);
    virtual void NotifyComplete();
    virtual void StartWaitTimer(int seconds);

    // The connection check that every per-handset step makes before it talks to a handset
    // (modes without an AT interpreter pass at once). 1 / 0.
    int CheckConnection(CHandset* handset);

    // How worker threads are created (tests make creation fail). Set before StartUpgrade.
    void SetThreadLauncher(ThreadLauncher launcher) { m_Launcher = std::move(launcher); }

protected:
    CUpgradeInterface* m_pInterface;
    int m_bPerHandset;

private:
    ThreadLauncher m_Launcher = LaunchThread;
};
