/*
 * Finds the handsets plugged into this machine on a background thread and keeps every record it
 * creates. StartEnumeration empties the visible list and runs Enumerate on m_hEnumThread.
 * Enumerate first checks the DFU devices, then scans the serial ports, and when exactly one port
 * is listed, ProbePort sends it AT commands to decide the handset's type and mode. Each record
 * goes through AddHandset, which stores it under m_Lock in both the visible list and m_Records.
 * Results go out through ShowError or ScanComplete; m_bStopping, set by the destructor, silences
 * both and cuts waits short.
 */
#include "discovery/HandsetInventory.h"

#include "app/RunLog.h"
#include "dfuengine/DFUEngine.h"
#include "discovery/AtSession.h"
#include "discovery/Handset.h"
#include "discovery/PortRecovery.h"
#include "discovery/UsbDeviceScan.h"
#include "platform/Clock.h"
#include "platform/StringTable.h"
#include "resources/StringIds.h"
#include "trelink/include/trelink.h"
#include "upgrade/ZarnCmd.h"

#include <cstring>
#include <new>
#include <strings.h>
#include <system_error>

namespace {

// Echoed back by a transceiver in upgrade mode.
constexpr std::uint8_t kUpgradeProbeByte = 0x80;

} // namespace

CHandsetInventory::~CHandsetInventory()
{
    // Set before joining, so that Pause and the stop checks in Enumerate and ProbePort see it and
    // the scan returns soon instead of running to its end.
    m_bStopping = true;
    WaitForEnumeration();
}

bool CHandsetInventory::Pause(std::uint64_t ms)
{
    // In short steps, so that a closing program does not wait out a long pause.
    constexpr std::uint64_t kStep = 100;
    // Example: ms = 250 sleeps 100, 100 and then 50; a stop raised meanwhile makes the next check
    // return false.
    const std::uint64_t end = platform::NowMs() + ms;
    for (std::uint64_t now = platform::NowMs(); now < end; now = platform::NowMs()) {
        if (Stopping())
            return false;
        platform::SleepMs(end - now < kStep ? end - now : kStep);
    }
    return !Stopping();
}

void CHandsetInventory::ShowError(unsigned messageId, unsigned reasonId, int code)
{
    if (m_pInterface == nullptr)
        return;
    std::wstring message, reason;
    // Both strings must load; if either id has no string, nothing is shown.
    if (!platform::LoadString(messageId, message) || !platform::LoadString(reasonId, reason))
        return;
    ShowError(message, reason, code);
}

void CHandsetInventory::ShowError(unsigned messageId, const std::wstring& reason, int code)
{
    if (m_pInterface == nullptr)
        return;
    std::wstring message;
    if (!platform::LoadString(messageId, message))
        return;
    ShowError(message, reason, code);
}

void CHandsetInventory::ShowError(const std::wstring& message, const std::wstring& reason, int code)
{
    // A scan that is stopping reports nothing, not even an error it found before the stop.
    if (m_pInterface != nullptr && !Stopping())
        m_pInterface->ShowError(message, reason, code);
}

void CHandsetInventory::WaitForEnumeration()
{
    if (!m_hEnumThread.joinable())
        return;
    // A thread cannot join itself, so a scan restarted from its own callback lets the old thread
    // finish detached while the new one takes m_hEnumThread.
    if (m_hEnumThread.get_id() == std::this_thread::get_id())
        m_hEnumThread.detach(); // a new scan begun from the scan's own report
    else
        m_hEnumThread.join();
}

void CHandsetInventory::StartEnumeration(CHandsetInventoryInterface* pInterface)
{
    // A scan has ended (or is returning) when the dialog may begin the next one; waiting for
    // it keeps one scan at a time and hands its results over cleanly.
    WaitForEnumeration();
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        // Only the visible list is cleared; m_Records keeps the records, so pointers from an
        // earlier scan stay valid.
        m_Handsets.clear();
    }
    // A null interface keeps the one given before; if none was ever given, no thread starts.
    if (pInterface != nullptr)
        m_pInterface = pInterface;
    if (m_pInterface != nullptr) {
        LogText("Beginning Enumeration thread");
        try {
            m_hEnumThread = std::thread([this] { Enumerate(); });
        } catch (const std::system_error&) {
            ShowError(IDS_RECONNECT_HANDSET, IDS_REASON_CANNOT_LOCATE, 1);
        }
    }
    LogText("Enumeration thread should have been created");
}

std::vector<CHandset*> CHandsetInventory::Handsets() const
{
    std::lock_guard<std::mutex> hold(m_Lock);
    // Returns a copy, which the caller can walk while a later scan changes the list.
    return m_Handsets;
}

std::size_t CHandsetInventory::GetCount() const
{
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_Handsets.size();
}

CHandset* CHandsetInventory::GetHandset(std::size_t index) const
{
    std::lock_guard<std::mutex> hold(m_Lock);
    return index < m_Handsets.size() ? m_Handsets[index] : nullptr;
}

void CHandsetInventory::AddHandset(std::unique_ptr<CHandset> handset)
{
    if (!handset)
        return; // a record that could not be allocated is not appended
    std::lock_guard<std::mutex> hold(m_Lock);
    // The pointer and its owning record are pushed under one lock, so the two vectors stay in
    // step.
    m_Handsets.push_back(handset.get());
    m_Records.push_back(std::move(handset));
}

int CHandsetInventory::CountDfuDevices()
{
    CStringListX names;
    return DFUEngine::GetUSBDeviceNames(names);
}

namespace {

std::unique_ptr<CHandset> NewHandset(int type, int port, const char* instanceId, int mode)
{
    // nothrow turns an allocation failure into null, which AddHandset drops instead of throwing on
    // the scan thread.
    return std::unique_ptr<CHandset>(new (std::nothrow) CHandset(type, port, instanceId, mode));
}

// Writes the probe byte and reads one byte back: true when the transceiver's boot loader
// echoed it.
bool EchoProbe(int port)
{
    // Stale bytes are discarded so that the byte read back answers this probe.
    Com_PurgeRead(port);
    const std::uint8_t probe = kUpgradeProbeByte;
    Com_Write(port, 1, &probe);
    platform::SleepMs(100);
    std::uint8_t answer = 0;
    return Com_Read(port, 1, &answer) != 0 && answer == kUpgradeProbeByte;
}

} // namespace

int CHandsetInventory::Enumerate()
{
    if (m_pInterface == nullptr)
        return -1;
    LogPrintf("%s", "Scanning for handsets...");
    if (!Pause(1000))
        return -1;

    std::vector<DeviceEntry> entries;
    int wrongVid = 0;
    int wrongPid = 0;

    // The DFU engine counts every DFU-capable device, while the USB scan counts only handset
    // matches. Example: a DFU count of 2 with one match and wrongVid 1 shows the disconnect
    // message and ends the scan.
    const int dfuCount = CountDfuDevices();
    LogPrintf("%d DFU-able device(s) found", dfuCount);
    if (dfuCount > 0) {
        const int usbCount = ScanUsbDevices(&entries, "USB", &wrongVid, &wrongPid);
        LogPrintf("iCount: %d, wrong vid %d, wrong pid %d", usbCount, wrongVid, wrongPid);
        if (dfuCount > usbCount) {
            if (wrongVid > 0) {
                LogText("Wrong VID > 0");
                ShowError(IDS_DISCONNECT_DEVICES, IDS_REASON_NON_SUPPORTED, 1);
                return -1;
            }
            if (wrongPid > 0) {
                LogText("Wrong PID > 0");
                ShowError(IDS_UNSUPPORTED_HARDWARE, IDS_REASON_NON_SUPPORTED, 1);
                return -1;
            }
        } else if (dfuCount == usbCount) {
            if (usbCount > 1) {
                LogText("Too many handsets found");
                ShowError(IDS_TOO_MANY_HANDSETS, IDS_REASON_NON_SUPPORTED, 1);
            } else if (usbCount == 1) {
                AddHandset(NewHandset(HANDSET_TYPE_UNKNOWN, 0, "", MODE_DFU));
                LogText("Added dfu handset");
            }
        }
        entries.clear();
    }

    if (Stopping())
        return -1;
    LogText("Scanning COM ports");
    // ScanUsbDevices resets both counters, so they now hold Ports-class results only.
    const int portCount = ScanUsbDevices(&entries, "Ports", &wrongVid, &wrongPid);
    LogPrintf("%d serial port devices found", portCount);
    // A wrong product id is reported only when no port of another vendor was counted; with
    // wrongVid 1 and wrongPid 1 the scan goes on.
    if (wrongVid == 0 && wrongPid > 0) {
        LogText("Wrong PID > 0");
        ShowError(IDS_UNSUPPORTED_HARDWARE, IDS_REASON_NON_SUPPORTED, 1);
        return -1;
    }
    if (portCount > 1) {
        LogText("Too many handsets");
        ShowError(IDS_TOO_MANY_HANDSETS, IDS_REASON_NON_SUPPORTED, 1);
        return -1;
    }

    if (portCount == 1) {
        // PortNumberOf turns "COM7" into 7; only the low eight bits are kept, as ZarnReboot also
        // does.
        const int port = PortNumberOf(entries[0]) & 0xFF;
        const char* instanceId = entries[0].szInstanceId;
        // A result of 0 (nothing answered) still completes the scan; only -1 or a stop skips
        // ScanComplete.
        if (ProbePort(port, instanceId) < 0 || Stopping())
            return -1;
    }

    ScanComplete();
    return 0;
}

void CHandsetInventory::ScanComplete()
{
    if (m_pInterface != nullptr && !Stopping())
        m_pInterface->ScanComplete(static_cast<int>(GetCount()));
}

int CHandsetInventory::ProbePort(int port, const char* instanceId)
{
    bool found = false;
    bool opened = false;
    // Up to three rounds, each opening the port, sending AT commands and classifying the replies;
    // the loop ends at the first handset recorded.
    for (int attempt = 1; attempt <= 3 && !found && !Stopping(); ++attempt) {
        LogPrintf("Attempt %d to communicate with handset on COM%d", attempt, port);
        opened = false;
        for (int openAttempt = 1; openAttempt <= 3 && !Stopping(); ++openAttempt) {
            LogPrintf("Attempt %d to open COM%d", openAttempt, port);
            // A failed open restarts the USB serial device and allows 5 s after a successful
            // restart, otherwise 2 s.
            if (Com_Open(port, kAtBaudRate) != 0) {
                opened = true;
                break;
            }
            Pause(RestartCOM(instanceId) != 0 ? 5000 : 2000);
        }
        if (!opened)
            continue;

        LogPrintf("COM%d open", port);
        char echoReply[kAtLineSize] = {};
        char manufacturer[kAtLineSize] = {};
        char model[kAtLineSize] = {};
        // The first round waits 5 s for the echo reply and later rounds wait 10 s; commands after
        // a stop are not sent and count as timeouts.
        const int echo = SendReceive(port, "ATE1V1Q0\r", echoReply, attempt == 1 ? 5000 : 10000);
        const int manufacturerResult = Stopping() ? AT_RESULT_TIMEOUT : SendReceive(port, "AT+CGMI\r", manufacturer, 10000);
        const int modelResult = Stopping() ? AT_RESULT_TIMEOUT : SendReceive(port, "AT+CGMM\r", model, 10000);
        if (Stopping()) {
            CloseComms(port);
            break;
        }

        // OK or ERROR both show that an AT interpreter answers; the model reply then decides the
        // type.
        if (echo == AT_RESULT_OK || echo == AT_RESULT_ERROR) {
            if (modelResult == AT_RESULT_OK) {
                if (manufacturerResult == AT_RESULT_OK)
                    LogPrintf("Manufacturer: %s", manufacturer);
                found = true;
                // A manufacturer query that succeeds with an empty reply means LUA mode, whatever
                // the model says.
                if (manufacturerResult == AT_RESULT_OK && manufacturer[0] == '\0') {
                    AddHandset(NewHandset(HANDSET_TYPE_CURRENT, port, instanceId, MODE_LUA));
                    LogText("Added LUA handset");
                } else if (strncasecmp(model, "4862P", 5) == 0) {
                    LogText("Model: 4862P");
                    AddHandset(QueryHandset(instanceId, HANDSET_TYPE_CURRENT, port));
                    LogText("Added handset.");
                } else if (strncasecmp(model, "6204", 4) == 0) {
                    char unused[kAtLineSize] = {};
                    SendReceive(port, "ATI3\r", unused, 10000);
                    AddHandset(NewHandset(HANDSET_TYPE_QUILL, port, instanceId, MODE_PHONE));
                    LogText("Added Quill handset.");
                } else {
                    AddHandset(NewHandset(HANDSET_TYPE_UNKNOWN, port, instanceId, MODE_PHONE));
                    LogText("Added handset of unknown type.");
                }
            } else if (modelResult == AT_RESULT_ERROR) {
                found = true;
                AddHandset(NewHandset(HANDSET_TYPE_UNKNOWN, port, instanceId, MODE_TRX_UPGRADE));
                LogText("Added handset of unknown type in TRX upgrade mode");
            }
        } else {
            // An echo reply starting with N ends the whole scan with an error and no further
            // rounds.
            if (echoReply[0] == 'N') {
                LogText("Echoing N to all characters");
                // The port is closed here too, so that the next scan can open it.
                CloseComms(port);
                ShowError(IDS_RECONNECT_HANDSET, IDS_REASON_CANNOT_LOCATE, 1);
                return -1;
            }
            // When no AT interpreter answers, an echoed probe byte means TRX upgrade mode;
            // otherwise zarncmd_start is tried, and if it fails this round finds nothing.
            if (EchoProbe(port)) {
                found = true;
                AddHandset(NewHandset(HANDSET_TYPE_UNKNOWN, port, instanceId, MODE_TRX_UPGRADE));
                LogText("Added handset of unknown type in TRX upgrade mode");
            } else if (zarncmd_start(port) == 0) {
                LogText("zarncmd_start failed");
            } else {
                LogText("zarncmd_start OK");
                LogText("zarncmd_reboot and retry ping");
                // After the reboot the port is reopened and probed again: an echo means TRX
                // upgrade mode and anything else means Atmega upgrade mode, so one record is added
                // either way.
                zarncmd_reboot(port);
                CloseComms(port);
                Pause(5000);
                Com_Open(port, kAtBaudRate);
                found = true;
                if (EchoProbe(port)) {
                    AddHandset(NewHandset(HANDSET_TYPE_UNKNOWN, port, instanceId, MODE_TRX_UPGRADE));
                    LogText("Added handset of unknown type in TRX upgrade mode");
                } else {
                    AddHandset(NewHandset(HANDSET_TYPE_UNKNOWN, port, instanceId, MODE_ATMEGA_UPGRADE));
                    LogText("Added handset of unknown type in Atmega upgrade mode");
                }
            }
        }
        // Closed at the end of every round, so the next round or scan can open the port again.
        CloseComms(port);
    }
    // The reconnect hint is only logged; Enumerate still completes the scan.
    if (!opened || !found)
        LogStringId(IDS_RECONNECT_HANDSET);
    return found ? 1 : 0;
}
