/*
 * Implements what all upgrade steps share: starting their worker threads and forwarding reports to
 * the dialog's interface. StartUpgrade runs DoUpgradeAll once on one detached thread, or starts
 * one DoUpgrade thread per handset through the handset's worker handle, each delayed by its list
 * index times kHandsetStartStaggerMs. The report methods forward to m_pInterface and do nothing
 * while it is null; the two that take a format also write their text to the run log.
 */
#include "app/Upgrade.h"

#include "app/RunLog.h"
#include "discovery/PortRecovery.h"
#include "platform/Clock.h"
#include "platform/StringTable.h"

#include <cstdio>
#include <new>

CUpgrade::CUpgrade(CUpgradeInterface* pInterface, int perHandset) : m_pInterface(pInterface), m_bPerHandset(perHandset)
{
}

CUpgrade::~CUpgrade()
{
    m_pInterface = nullptr;
}

int CUpgrade::StartUpgrade(const CHandsetList& handsets)
{
    LogText("Start upgrade: ");
    LogTextW(GetName());

    // Every worker holds the step until it has returned from it, so the dialog may drop the
    // step from its list while the last worker is still on its way out. A step that nobody
    // holds through a shared_ptr must outlive its workers by other means.
    const std::shared_ptr<CUpgrade> keep = weak_from_this().lock();
    // The lambdas call through this raw pointer; keep only holds the lifetime, and is empty when
    // no shared_ptr owns the step.
    CUpgrade* const step = this;

    if (!m_bPerHandset) {
        std::function<void()> block;
        try {
            // The list is captured by copy, so the worker does not depend on the caller's list
            // object after this returns.
            block = [keep, step, list = handsets] { step->DoUpgradeAll(list); };
        } catch (const std::bad_alloc&) {
            LogText("Failed malloc");
            return 1;
        }
        std::thread worker = m_Launcher(std::move(block));
        // A non-joinable thread from the launcher is taken as a failed start.
        if (!worker.joinable()) {
            LogText("Invalid thread handle");
            return 0;
        }
        // Nobody waits for the whole-list thread: its handle is closed at once.
        worker.detach();
        return 1;
    }

    // After the first failed thread creation result is 0 and no further handsets are started;
    // those already started keep running.
    int result = 1;
    int index = 0;
    for (CHandset* handset : handsets) {
        if (result != 1)
            break;
        if (handset == nullptr || handset->m_hWorkerThread.IsSet()) {
            LogText("Already running an upgrade");
        } else {
            std::function<void()> block;
            try {
                block = [keep, step, handset, index] {
                    // index counts every list entry, skipped ones included, so the third entry
                    // waits 4000 ms even when the second was skipped.
                    platform::SleepMs(static_cast<std::uint64_t>(index) * kHandsetStartStaggerMs);
                    step->DoUpgrade(handset);
                };
            } catch (const std::bad_alloc&) {
                LogText("Failed malloc");
                block = nullptr;
            }
            if (block && !handset->m_hWorkerThread.Start(m_Launcher, std::move(block))) {
                LogText("Invalid thread handle");
                result = 0;
            }
        }
        ++index;
    }
    return result;
}

void CUpgrade::ShowError(unsigned messageId, unsigned reasonId, int code)
{
    std::wstring message;
    std::wstring reason;
    if (platform::LoadString(messageId, message) && platform::LoadString(reasonId, reason))
        ShowError(message, reason, code);
}

void CUpgrade::ShowError(unsigned messageId, const std::wstring& reason, int code)
{
    std::wstring message;
    if (platform::LoadString(messageId, message))
        ShowError(message, reason, code);
}

void CUpgrade::ShowError(const std::wstring& message, const std::wstring& reason, int code)
{
    if (m_pInterface != nullptr)
        m_pInterface->ShowError(message, reason, code);
}

void CUpgrade::ReportManifest(DFUEngine* engine, const char* format, ...)
{
    if (m_pInterface == nullptr)
        return;
    char text[1000];
    va_list args;
    va_start(args, format);
    va_list forward;
    // vsnprintf consumes args, so the interface gets a copy taken before formatting, with its
    // arguments still unread.
    va_copy(forward, args);
    if (std::vsnprintf(text, sizeof text, format, args) < 0)
        text[0] = '\0';
    va_end(args);
    LogText(text);
    m_pInterface->ReportManifest(engine, format, forward);
    va_end(forward);
}

void CUpgrade::ReportStatus(const char* format, ...)
{
    if (m_pInterface == nullptr)
        return;
    char text[1000];
    va_list args;
    va_start(args, format);
    va_list forward;
    va_copy(forward, args);
    if (std::vsnprintf(text, sizeof text, format, args) < 0)
        text[0] = '\0';
    va_end(args);
    LogText(text);
    m_pInterface->ReportStatus(format, forward);
    va_end(forward);
}

void CUpgrade::ReportProgress(int percent)
{
    if (m_pInterface != nullptr)
        m_pInterface->UpdateProgress(percent);
}

void CUpgrade::NotifyComplete()
{
    if (m_pInterface != nullptr)
        m_pInterface->UpgradeComplete();
}

void CUpgrade::StartWaitTimer(int seconds)
{
    if (m_pInterface != nullptr)
        m_pInterface->StartWaitTimer(seconds);
}

int CUpgrade::CheckConnection(CHandset* handset)
{
    // The leading :: calls the free function of that name, not this member, which would call
    // itself.
    return ::CheckConnection(handset);
}
