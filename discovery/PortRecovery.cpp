/*
 * Gets the handset's serial link back when it stops answering. RestartCOM disables and then
 * re-enables a USB serial device through the device-setup service, and ChangeDeviceState turns
 * each outcome into flags on the request. ValidateConnection retries opening the recorded port,
 * RescanPort sends a bare AT to every listed port, and Reconnect alternates rescans with reboots
 * through the ZarnCmd commands. CheckConnection chains these steps: validation first, then a
 * reconnect.
 */
#include "discovery/PortRecovery.h"

#include "app/RunLog.h"
#include "discovery/AtSession.h"
#include "discovery/Handset.h"
#include "discovery/UsbDeviceScan.h"
#include "platform/Clock.h"
#include "platform/DeviceSetup.h"
#include "trelink/include/trelink.h"
#include "upgrade/ZarnCmd.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

void LogDeviceText(const std::string& instanceId, const char* text)
{
    char line[200];
    // snprintf cuts a long id to fit the 200-byte line.
    std::snprintf(line, sizeof line, "%s: %s", instanceId.empty() ? "(Unknown devId)" : instanceId.c_str(), text);
    LogText(line);
}

int ChangeState(const char* instanceId, DeviceStateRequest request)
{
    if (instanceId == nullptr)
        return 0;
    platform::DeviceSetup& setup = platform::GetDeviceSetup();
    // ChangeDeviceState returns 1 whenever it ran, so the outcome comes from the flags. Example:
    // NeedsRestart sets rebootNeeded, and 0 is returned even though the device changed.
    const int result = ChangeDeviceState(setup, instanceId, request);
    // A refused change is a failure: the port has not been restarted.
    if (result == 0 || request.failed != 0 || request.rebootNeeded != 0)
        return 0;
    return result;
}

} // namespace

int ChangeDeviceState(platform::DeviceSetup& setup, const std::string& instanceId, DeviceStateRequest& request)
{
    const platform::DeviceChange change = request.state == DEVICE_STATE_DISABLE ? setup.Disable(instanceId)
                                                                                : setup.Enable(instanceId);
    switch (change) {
    case platform::DeviceChange::Done:
        LogDeviceText(instanceId, request.textDone);
        break;
    case platform::DeviceChange::NeedsRestart:
        LogDeviceText(instanceId, request.textOnReboot);
        request.rebootNeeded = 1;
        break;
    case platform::DeviceChange::NotFound:
        // Like a device that cannot be opened by its id: nothing to log against.
        request.failed = 1;
        break;
    case platform::DeviceChange::Failed:
        LogDeviceText(instanceId, request.textFailed);
        request.failed = 1;
        break;
    }
    return 1;
}

int cmdDisable(const char* instanceId)
{
    DeviceStateRequest request;
    request.state = DEVICE_STATE_DISABLE;
    request.textDone = "Disabled";
    request.textOnReboot = "Disabled on Reboot";
    request.textFailed = "Disable Failed";
    return ChangeState(instanceId, request);
}

int cmdEnable(const char* instanceId)
{
    DeviceStateRequest request;
    request.state = DEVICE_STATE_ENABLE;
    request.textDone = "Enabled";
    request.textOnReboot = "Enabled on Reboot";
    request.textFailed = "Enable Failed";
    return ChangeState(instanceId, request);
}

int RestartCOM(const char* instanceId)
{
    // Ids on other buses give 0, which makes ProbePort wait 2 s instead of 5 s.
    if (instanceId == nullptr || std::strncmp(instanceId, "USB\\", 4) != 0)
        return 0;
    LogText("cmdDisable...");
    // When the disable fails, no enable is attempted.
    if (cmdDisable(instanceId) == 0)
        return 0;
    // Waits two seconds between disable and enable; the result is that of the enable alone.
    platform::SleepMs(2000);
    LogText("cmdEnable...");
    const int result = cmdEnable(instanceId);
    LogText("...done");
    return result;
}

int ZarnReboot(CHandset* handset)
{
    const int port = handset->m_nPort & 0xFF;
    Com_Close(port);
    Com_Open(port, kAtBaudRate);
    // Each command runs only when the previous one returned nonzero; the last result reached is
    // returned, and the port is closed in every case.
    int result = zarncmd_start(port);
    if (result != 0)
        result = zarncmd_ping(port);
    if (result != 0)
        result = zarncmd_reboot(port);
    Com_Close(port);
    return result;
}

int ValidateConnection(CHandset* handset, int timeoutMs, int keepTrying)
{
    // A non-positive timeout sets the deadline to now, so only one open is tried. With 10000 ms
    // and keepTrying set, opens repeat 250 ms apart until the deadline.
    const std::uint64_t deadline = platform::NowMs() + static_cast<std::uint64_t>(timeoutMs > 0 ? timeoutMs : 0);
    LogText("ValidateConnection");
    do {
        if (OpenComms(handset->m_nPort, handset->m_szInstanceId) != 0) {
            // The port is only tested, not kept open.
            CloseComms(handset->m_nPort);
            return 1;
        }
        if (keepTrying == 0)
            return 0;
        platform::SleepMs(250);
    } while (platform::NowMs() < deadline);
    return 0;
}

int RescanPort(CHandset* handset)
{
    LogText("RescanPort");
    std::vector<DeviceEntry> entries;
    const int count = ScanUsbDevices(&entries, "Ports", nullptr, nullptr);
    // The table holds 64 ports, as many as there are COM numbers; more entries are ignored.
    const int used = count < kRescanPortTableSize ? count : kRescanPortTableSize;
    std::array<int, kRescanPortTableSize> ports{};
    for (int i = 0; i < used; ++i)
        ports[static_cast<std::size_t>(i)] = PortNumberOf(entries[static_cast<std::size_t>(i)]);

    bool found = false;
    for (int i = 0; i < used; ++i) {
        const int port = ports[static_cast<std::size_t>(i)];
        const DeviceEntry& entry = entries[static_cast<std::size_t>(i)];
        if (OpenComms(port, entry.szInstanceId) != 0) {
            const int result = SendReceive(port, "AT\r", nullptr, 10000);
            // ERROR counts too, as an answer from an AT interpreter. Every port is tried, so if
            // two answer, the record keeps the last.
            if (result == AT_RESULT_OK || result == AT_RESULT_ERROR) {
                handset->m_nPort = port;
                CHandset::SetField(handset->m_szInstanceId, entry.szInstanceId);
                found = true;
            }
            CloseComms(port);
        } else {
            platform::SleepMs(100);
        }
    }
    LogText(found ? "RescanPort succeeded" : "RescanPort failed");
    return found ? 1 : 0;
}

int Reconnect(CHandset* handset)
{
    LogText("Reconnect");
    bool connected = false;
    for (int attempt = 1; attempt <= 10 && !connected; ++attempt) {
        if (RescanPort(handset) != 0) {
            LogPrintf("RescanPort() succeeded - attempt %d", attempt);
            connected = true;
            break;
        }
        LogPrintf("RescanPort() failed - attempt %d", attempt);
        // Reboots are tried on attempts 1, 3, 5, 7 and 9 against the port in the record; a
        // successful one adds 5 s before the usual 2 s pause.
        if (attempt % 2 == 1) {
            if (ZarnReboot(handset) != 0) {
                LogPrintf("Zarn Reboot succeeded at scan attempt %d", attempt);
                platform::SleepMs(5000);
            } else {
                LogPrintf("Zarn Reboot failed at scan attempt %d", attempt);
            }
        }
        platform::SleepMs(2000);
    }
    LogText(connected ? "Reconnect succeeded" : "Reconnect failed");
    return connected ? 1 : 0;
}

int CheckConnection(CHandset* handset)
{
    const int mode = handset->m_nMode;
    // These modes pass without any port check.
    if (mode == MODE_DFU || mode == MODE_TRX_UPGRADE || mode == MODE_ATMEGA_UPGRADE)
        return 1;
    // Retries the recorded port for up to 10 s; only after that comes Reconnect, which may move
    // the handset to another port.
    if (ValidateConnection(handset, 10000, 1) != 0)
        return 1;
    return Reconnect(handset);
}
