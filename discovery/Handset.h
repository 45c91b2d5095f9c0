// The record of one handset found by a scan: what it said about itself, how it was reached,
// the steps planned for it, and the outcome of each per-handset step.
#pragma once

#include "discovery/WorkerThreadHandle.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

class CUpgrade;
class CHandset;

// A scan's handsets, in the order found. The list points to records; emptying it destroys
// nothing.
using CHandsetList = std::vector<CHandset*>;

// The steps planned for one handset, first to run at the front.
//
// A step is shared between this list and the worker threads that run it: the dialog removes
// a finished step (or a new scan clears the rest of the plan) while the last worker may still
// be returning from it, and the step goes away only when no list and no worker holds it.
// Destroying a record therefore never destroys a step under a running worker.
using CUpgradeList = std::deque<std::shared_ptr<CUpgrade>>;

enum HandsetType : int {
    HANDSET_TYPE_QUILL = 0,
    HANDSET_TYPE_CURRENT = 4,
    HANDSET_TYPE_UNKNOWN = 5,
};

enum HandsetMode : int {
    MODE_PHONE = 0,
    MODE_PTT = 1,
    MODE_DFU = 2,
    MODE_LUA = 3,
    MODE_TRX_UPGRADE = 4,
    MODE_ATMEGA_UPGRADE = 5,
};

enum ChargerState : int {
    CHARGER_CONNECTED = 0,
    CHARGER_ON_BATTERY = 1,
    CHARGER_UNKNOWN = 2,
};

class CHandset {
public:
    static constexpr std::size_t kVersionSize = 32;    // 31 characters and the terminator
    static constexpr std::size_t kInstanceIdSize = 200; // 199 characters and the terminator

    CHandset(int type, int port, const char* instanceId, int mode);
    CHandset(int type, int port, const char* instanceId, int mode, const char* combinedVersion,
             const char* appFwVersion, const char* atmegaFwVersion, const char* trxFwVersion,
             const char* loaderVersion, const char* appHwVersion, const char* trxHwVersion, int bars,
             int charger);
    virtual ~CHandset();
    CHandset(const CHandset&) = delete;
    CHandset& operator=(const CHandset&) = delete;

    // Writes the five-line details block to the run log.
    void LogDetails();

    // Copies `text` into a fixed field, cutting it to the field's size. A null text stores "".
    template <std::size_t N>
    static void SetField(char (&field)[N], const char* text) { CopyField(field, N, text); }
    static void CopyField(char* field, std::size_t size, const char* text);

    CUpgradeList m_Upgrades;

    char m_szTrxFwVersion[kVersionSize] = {};
    char m_szAtmegaFwVersion[kVersionSize] = {};
    char m_szAppFwVersion[kVersionSize] = {};
    char m_szCombinedVersion[kVersionSize] = {};
    char m_szLoaderVersion[kVersionSize] = {};
    char m_szAppHwVersion[kVersionSize] = {};
    char m_szTrxHwVersion[kVersionSize] = {};
    char m_szDfuOption[kVersionSize] = {};

    const std::uint8_t* m_pTrxImage = nullptr;

    int m_nPort = 0;
    int m_nCharger = CHARGER_UNKNOWN;
    int m_nBars = 2;

    // Per-handset steps run on worker threads while the dialog (or another handset's worker,
    // when it reports the step's end) reads these: hence atomics. A worker sets its result
    // before its done flag, and both before it reports completion.
    CWorkerThreadHandle m_hWorkerThread;
    std::atomic<int> m_bAtmegaDone{0};
    std::atomic<int> m_bTrxDone{0};
    std::atomic<int> m_bKeysDone{0};
    std::atomic<int> m_nAtmegaResult{0};
    std::atomic<int> m_nTrxResult{0};
    std::atomic<int> m_nKeysResult{0};
    std::atomic<int> m_bTrxInProgress{0};

    int m_nType = HANDSET_TYPE_UNKNOWN;
    // Reset to phone mode by whichever worker reports a step's end, read by the others.
    std::atomic<int> m_nMode{MODE_PHONE};

    char m_szInstanceId[kInstanceIdSize] = {};
};
