// Getting the handset's serial port back: switching its USB serial device off and on,
// re-checking the AT interpreter, and finding the handset again on another COM number.
#pragma once

#include <string>

class CHandset;

namespace platform {
class DeviceSetup;
}

enum DeviceStateCode : int {
    DEVICE_STATE_ENABLE = 1,
    DEVICE_STATE_DISABLE = 2,
};

struct DeviceStateRequest {
    int state = DEVICE_STATE_ENABLE;
    int rebootNeeded = 0;
    const char* textDone = "";
    const char* textOnReboot = "";
    const char* textFailed = "";
    // Set by ChangeDeviceState when the device refused the change.
    int failed = 0;
};

// Only ids beginning "USB\" are touched. 1 when the device was disabled and enabled again
// and neither change waits for a restart of the machine.
int RestartCOM(const char* instanceId);
int cmdDisable(const char* instanceId);
int cmdEnable(const char* instanceId);
// Applies `request` to the device with `instanceId` in `setup` and logs the outcome; always 1
// (the outcome is in the request).
int ChangeDeviceState(platform::DeviceSetup& setup, const std::string& instanceId, DeviceStateRequest& request);

int ZarnReboot(CHandset* handset);
int ValidateConnection(CHandset* handset, int timeoutMs, int keepTrying);
// Port numbers of one rescan are kept in a table of this many entries; further handset
// ports are not tried.
constexpr int kRescanPortTableSize = 64;
int RescanPort(CHandset* handset);
int Reconnect(CHandset* handset);
// The check every per-handset step makes before it talks to its handset.
int CheckConnection(CHandset* handset);
