// The handsets plugged in, found by one scan on a thread of its own.
//
// The dialog implements CHandsetInventoryInterface and calls StartEnumeration; the scan
// reports through ShowError (an error ends it) or ScanComplete (it finished). Both are
// called on the enumeration thread: the dialog posts to its own thread from there.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CHandset;

// Implemented by the dialog. Every operation may be called on the enumeration thread.
class CHandsetInventoryInterface {
public:
    virtual ~CHandsetInventoryInterface() = default;
    virtual void ReportStatus(const char* format, va_list args) = 0;
    virtual void SetProgress(int position) = 0;
    virtual void ShowError(const std::wstring& message, const std::wstring& reason, int code) = 0;
    // The scan has ended; the handset list may now be read (Handsets(), GetHandset()).
    virtual void ScanComplete(int handsets) = 0;
};

class CHandsetInventory {
public:
    CHandsetInventory() = default;
    // Stops a running scan at its next step (at most one exchange with the handset away) and
    // waits for it; a scan stopped this way reports nothing.
    virtual ~CHandsetInventory();
    CHandsetInventory(const CHandsetInventory&) = delete;
    CHandsetInventory& operator=(const CHandsetInventory&) = delete;

    virtual void ShowError(unsigned messageId, unsigned reasonId, int code);
    virtual void ShowError(unsigned messageId, const std::wstring& reason, int code);
    virtual void ShowError(const std::wstring& message, const std::wstring& reason, int code);

    // Empties the list and begins a scan when an interface is (or was) given. A scan that is
    // still running from before is waited for first, so at most one runs at a time.
    void StartEnumeration(CHandsetInventoryInterface* pInterface);

    // The scan itself, on the enumeration thread: 0 when completed, -1 on an error or with
    // no interface.
    int Enumerate();

    // Waits until the current scan's thread has ended (tests, shutdown).
    void WaitForEnumeration();

    // Read side of the list, for the dialog after ScanComplete (safe from any thread).
    std::vector<CHandset*> Handsets() const;
    std::size_t GetCount() const;
    CHandset* GetHandset(std::size_t index) const; // null when out of range

protected:
    int CountDfuDevices();
    void AddHandset(std::unique_ptr<CHandset> handset);
    // Talks to the handset's serial function: 1 found, 0 nothing found, -1 error shown.
    int ProbePort(int port, const char* instanceId);
    void ScanComplete();
    // Sleeps like SleepMs, but returns early (false) once the inventory is going away.
    bool Pause(std::uint64_t ms);
    bool Stopping() const { return m_bStopping.load(); }

    // Handsets found by the last scan, in the order found. The list holds pointers; the
    // records themselves stay alive (in m_Records) for as long as the inventory, since steps
    // and the dialog may still hold a record of an earlier scan.
    std::vector<CHandset*> m_Handsets;
    CHandsetInventoryInterface* m_pInterface = nullptr;
    std::thread m_hEnumThread;

private:
    std::atomic<bool> m_bStopping{false};
    mutable std::mutex m_Lock; // guards m_Handsets and m_Records
    std::vector<std::unique_ptr<CHandset>> m_Records;
};
