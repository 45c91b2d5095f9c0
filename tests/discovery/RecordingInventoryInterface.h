// Stands in for the dialog: records what a scan reports.
#pragma once

#include "discovery/HandsetInventory.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// Keeps what a scan reports so the test can read it afterwards; the report calls and the getters
// all take the same lock, so a getter never sees a list halfway through an append, even when the
// reports come from another thread.
class RecordingInventoryInterface final : public CHandsetInventoryInterface {
public:
    // Status text and progress are dropped, so only errors and completions are recorded.
    void ReportStatus(const char*, va_list) override {}
    void SetProgress(int) override {}
    // Each error adds one entry to m_errors and one to m_codes, so the two lists always have the
    // same length and line up index by index.
    void ShowError(const std::wstring& message, const std::wstring& reason, int code) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_errors.push_back({message, reason});
        m_codes.push_back(code);
    }
    void ScanComplete(int handsets) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_completes.push_back(handsets);
    }

    std::vector<std::pair<std::wstring, std::wstring>> Errors() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_errors;
    }
    std::vector<int> Completes() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_completes;
    }
    std::vector<int> Codes() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_codes;
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::pair<std::wstring, std::wstring>> m_errors;
    std::vector<int> m_codes;
    std::vector<int> m_completes;
};

} // namespace testing_support
