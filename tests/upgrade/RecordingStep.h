// A step that records where and when it ran, for the runner's tests.
#pragma once

#include "app/Upgrade.h"
#include "platform/Clock.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

// Under one lock it records the start time for each handset, each whole-list run and the thread
// that ran it; tests read copies through the getters. An optional callback runs inside DoUpgrade,
// and an optional flag reports when the runner has released the step.
class RecordingStep : public CUpgrade {
public:
    RecordingStep(CUpgradeInterface* pInterface, int perHandset, std::function<void(CHandset*)> work = {},
                  std::atomic<bool>* destroyed = nullptr)
        : CUpgrade(pInterface, perHandset), m_Work(std::move(work)), m_pDestroyed(destroyed)
    {
    }
    // Sets the caller's flag, if one was given, so a test can tell when the step object has been
    // destroyed.
    ~RecordingStep() override
    {
        if (m_pDestroyed != nullptr)
            *m_pDestroyed = true;
    }

    int CanAbort() override { return 1; }
    std::wstring GetName() override { return L"Recording step"; }
    int GetUpgradeType() override { return UPGRADE_VERSION_KEYS; }

    // Stores the list and the thread, then reports completion outside the lock.
    void DoUpgradeAll(const CHandsetList& handsets) override
    {
        {
            std::lock_guard lock(m_Lock);
            wholeListRuns.push_back(handsets);
            wholeListThread = std::this_thread::get_id();
        }
        NotifyComplete();
    }

    // The start time is taken before m_Work runs, so slow work does not shift it. The key fields
    // are set to success only after the work returns.
    void DoUpgrade(CHandset* handset) override
    {
        {
            std::lock_guard lock(m_Lock);
            startedAt[handset] = platform::NowMs();
        }
        if (m_Work)
            m_Work(handset);
        handset->m_nKeysResult = 1;
        handset->m_bKeysDone = 1;
        NotifyComplete();
    }

    std::map<CHandset*, std::uint64_t> StartTimes() const
    {
        std::lock_guard lock(m_Lock);
        return startedAt;
    }
    std::vector<CHandsetList> WholeListRuns() const
    {
        std::lock_guard lock(m_Lock);
        return wholeListRuns;
    }
    std::thread::id WholeListThread() const
    {
        std::lock_guard lock(m_Lock);
        return wholeListThread;
    }

private:
    std::function<void(CHandset*)> m_Work;
    std::atomic<bool>* m_pDestroyed;
    mutable std::mutex m_Lock;
    std::map<CHandset*, std::uint64_t> startedAt;
    std::vector<CHandsetList> wholeListRuns;
    std::thread::id wholeListThread;
};

// Waits in real time, generously, for something another thread makes true.
template <typename Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    // Checks pred first, so a condition that already holds returns at once. After a failed check
    // past the limit it returns false without checking again.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
