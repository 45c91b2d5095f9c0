// A dialog stand-in that records every report a step makes.
#pragma once

#include "app/Upgrade.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

// Each report goes into its vector under one mutex, so worker threads can report while the test
// reads copies through Statuses and Errors. completions is atomic and needs no lock.
class FakeUpgradeInterface : public CUpgradeInterface {
public:
    struct Error {
        std::wstring message;
        std::wstring reason;
        int code;
    };

    // Manifest text goes into statuses too, so both kinds of report stay in call order.
    void ReportManifest(DFUEngine* engine, const char* format, va_list args) override
    {
        std::lock_guard lock(m_Lock);
        manifestEngines.push_back(engine);
        statuses.push_back(Format(format, args));
    }
    void ReportStatus(const char* format, va_list args) override
    {
        std::lock_guard lock(m_Lock);
        statuses.push_back(Format(format, args));
    }
    void SetProgress(int position) override
    {
        std::lock_guard lock(m_Lock);
        positions.push_back(position);
    }
    void ShowError(const std::wstring& message, const std::wstring& reason, int code) override
    {
        std::lock_guard lock(m_Lock);
        errors.push_back({message, reason, code});
    }
    void UpgradeComplete() override { ++completions; }
    void StartWaitTimer(int seconds) override
    {
        std::lock_guard lock(m_Lock);
        waits.push_back(seconds);
    }
    void UpdateProgress(int percent) override
    {
        std::lock_guard lock(m_Lock);
        percents.push_back(percent);
    }

    std::vector<std::string> Statuses() const
    {
        std::lock_guard lock(m_Lock);
        return statuses;
    }
    std::vector<Error> Errors() const
    {
        std::lock_guard lock(m_Lock);
        return errors;
    }

    std::atomic<int> completions{0};
    std::vector<DFUEngine*> manifestEngines;
    std::vector<std::string> statuses;
    std::vector<int> positions;
    std::vector<Error> errors;
    std::vector<int> waits;
    std::vector<int> percents;

private:
    // Renders printf-style text into a 2000-byte buffer; vsnprintf cuts longer text and still ends
    // it with a null byte. It consumes the caller's va_list.
    static std::string Format(const char* format, va_list args)
    {
        char text[2000];
        std::vsnprintf(text, sizeof text, format, args);
        return text;
    }
    mutable std::mutex m_Lock;
};
