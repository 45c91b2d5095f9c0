/*
 * Carries the AT dialogue over a COM port through the Com_ calls: ReadLine builds lines from
 * single bytes, SendReceive sorts the lines after a command into echo, first information line and
 * final result, OpenComms retries with recovery until an interpreter answers, and QueryHandset
 * turns a series of queries into a CHandset. Each entry point keeps only the port's low eight
 * bits, and OpenComms must leave the port open before the others are used.
 */
#include "discovery/AtSession.h"

#include "app/RunLog.h"
#include "discovery/Handset.h"
#include "discovery/PortRecovery.h"
#include "platform/Clock.h"
#include "trelink/include/trelink.h"
#include "upgrade/ZarnCmd.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>

namespace {

constexpr unsigned char kCR = 0x0D;
constexpr unsigned char kLF = 0x0A;

} // namespace

void ReadLine(int port, char* line, std::uint64_t deadline)
{
    port &= 0xFF;
    std::size_t length = 0;
    bool collected = false;
    while (platform::NowMs() < deadline) {
        unsigned char byte = 0;
        // A read of no bytes waits 100 ms before trying again; the deadline is checked between
        // reads.
        if (Com_Read(port, 1, &byte) == 0) {
            platform::SleepMs(100);
            continue;
        }
        if (byte != kCR && byte != kLF) {
            // Past 999 characters the line is still read to its end, but not stored, so the
            // rest of it cannot pass for a line of its own.
            if (length < kAtLineSize - 1)
                line[length++] = static_cast<char>(byte);
            collected = true;
        } else if (collected) {
            break;
        }
    }
    line[length] = '\0';
}

int SendReceive(int port, const char* command, char* reply, int timeoutMs)
{
    port &= 0xFF;
    LogPrintf("Send [%d]: %s", port, command);
    // A timeout of 0 or less sets the deadline to now, so nothing is read and the result is a
    // timeout.
    const std::uint64_t deadline = platform::NowMs() + static_cast<std::uint64_t>(timeoutMs > 0 ? timeoutMs : 0);
    int result = AT_RESULT_TIMEOUT;
    bool replyTaken = false;
    const std::size_t commandLength = std::strlen(command);
    // The echo test ignores case and the command's final "\r"; an empty command makes every line
    // an echo.
    const std::size_t echoLength = commandLength > 0 ? commandLength - 1 : 0;

    Com_Write(port, static_cast<int>(commandLength), command);

    while (platform::NowMs() < deadline) {
        char line[kAtLineSize] = {};
        ReadLine(port, line, deadline);
        LogPrintf("Read [%d]: %s", port, line);
        if (strncasecmp(line, command, echoLength) == 0)
            continue; // the handset's echo
        // Any line beginning "OK", in any case, ends with AT_RESULT_OK; "ERROR" must appear in
        // capitals but may sit anywhere in the line.
        if (strncasecmp(line, "OK", 2) == 0) {
            result = AT_RESULT_OK;
            break;
        }
        if (std::strstr(line, "ERROR") != nullptr) {
            result = AT_RESULT_ERROR;
            break;
        }
        if (!replyTaken) {
            replyTaken = true;
            if (reply != nullptr)
                std::memcpy(reply, line, std::strlen(line) + 1);
        }
    }

    switch (result) {
    case AT_RESULT_OK:
        LogText("SendReceive result: AT_RESULT_OK");
        break;
    case AT_RESULT_ERROR:
        LogText("SendReceive result: AT_RESULT_ERROR");
        break;
    default:
        LogText("SendReceive result: AT_RESULT_TIMEOUT");
        break;
    }
    return result;
}

int OpenComms(int port, const char* instanceId)
{
    port &= 0xFF;
    LogPrintf("OpenComms(%d, %s)", port, instanceId);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        // Non-zero from Com_Open is taken as opened. The first attempt waits 5 s for an answer,
        // later ones 10 s; ERROR also counts, as it proves an interpreter listens.
        if (Com_Open(port, kAtBaudRate) != 0) {
            platform::SleepMs(100);
            Com_PurgeRead(port);
            // Echo on and verbose, non-quiet result codes: the echo skipping and the OK/ERROR
            // matching in SendReceive depend on them.
            const int result = SendReceive(port, "ATE1V1Q0\r", nullptr, attempt == 1 ? 5000 : 10000);
            if (result == AT_RESULT_OK || result == AT_RESULT_ERROR) {
                LogText("OpenComms succeeded");
                return 1;
            }
        }
        Com_Close(port);
        // After the second failure the handset is rebooted through ZarnCmd, each step running only
        // if the one before succeeded, and then given 5 s; after the first and third failures, the
        // COM port is restarted by instance id.
        if (attempt == 2) {
            platform::SleepMs(100);
            Com_Open(port, kAtBaudRate);
            bool rebooted = zarncmd_start(port) != 0;
            rebooted = rebooted && zarncmd_ping(port) != 0;
            rebooted = rebooted && zarncmd_reboot(port) != 0;
            Com_Close(port);
            if (rebooted) {
                LogText("ZarnCmd Reboot succeeded");
                platform::SleepMs(5000);
            } else {
                LogText("ZarnCmd Reboot failed");
            }
        } else {
            LogText(RestartCOM(instanceId) != 0 ? "RestartCOM succeeded" : "RestartCOM failed");
        }
        platform::SleepMs(2000);
    }
    LogText("OpenComms failed");
    return 0;
}

void CloseComms(int port)
{
    port &= 0xFF;
    Com_Close(port);
    LogPrintf("CloseComms %d", port);
}

namespace {

// One query: the first information line when the handset answered OK, else `fallback`.
// `value` holds kAtLineSize bytes.
bool Query(int port, const char* command, char* value, const char* fallback)
{
    std::memset(value, 0, kAtLineSize);
    if (SendReceive(port, command, value, 10000) == AT_RESULT_OK)
        return true;
    if (fallback != nullptr)
        std::snprintf(value, kAtLineSize, "%s", fallback);
    return false;
}

} // namespace

std::unique_ptr<CHandset> QueryHandset(const char* instanceId, int type, int port)
{
    port &= 0xFF;
    char trxFw[kAtLineSize], appFw[kAtLineSize], atmegaFw[kAtLineSize], combined[kAtLineSize];
    char loader[kAtLineSize], appHw[kAtLineSize], trxHw[kAtLineSize], battery[kAtLineSize], mode[kAtLineSize];

    Query(port, "AT+FWVER=3\r", trxFw, "xxx");
    Query(port, "AT+FWVER=1\r", appFw, "xxx");
    Query(port, "AT+FWVER=2\r", atmegaFw, "xxx");
    Query(port, "AT+FWVER=4\r", combined, "xxx");
    Query(port, "AT+LFWVER\r", loader, "xxx");
    Query(port, "AT+HWVER=1\r", appHw, "REVG");
    const char* trxHwValue = trxHw;
    if (Query(port, "AT+HWVER=3\r", trxHw, "RAW0a.01")) {
        if (const char* raw = std::strstr(trxHw, "RAW"); raw != nullptr)
            trxHwValue = raw;
    }

    int bars = 2;
    int charger = CHARGER_UNKNOWN;
    if (Query(port, "AT+CBC\r", battery, nullptr)) {
        int first = 0, level = 0, source = 0;
        // Example: "+CBC:0,3,1" gives 3 bars and CHARGER_CONNECTED; a reply that does not parse
        // keeps 2 bars and CHARGER_UNKNOWN.
        if (std::sscanf(battery, "+CBC:%d,%d,%d", &first, &level, &source) == 3) {
            bars = level;
            charger = (source == 1 || source == 2) ? CHARGER_CONNECTED
                      : source == 3                ? CHARGER_ON_BATTERY
                                                   : CHARGER_UNKNOWN;
        }
    }

    int handsetMode = MODE_PHONE;
    if (Query(port, "AT+MODE?\r", mode, nullptr)) {
        int value = 0;
        // Mode 1 means phone, and any other parsed value means PTT.
        if (std::sscanf(mode, "+MODE: %d", &value) == 1)
            handsetMode = value == 1 ? MODE_PHONE : MODE_PTT;
    }

    // nothrow new gives null instead of throwing; the constructor copies every text, so the local
    // buffers may end with this call.
    return std::unique_ptr<CHandset>(new (std::nothrow) CHandset(type, port, instanceId, handsetMode, combined,
                                                                 appFw, atmegaFw, trxFw, loader, appHw,
                                                                 trxHwValue, bars, charger));
}
