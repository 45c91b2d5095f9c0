#include "upgrade/WriteKeys.h"

#include "app/BuiltInVersions.h"
#include "app/RunLog.h"
#include "discovery/AtSession.h"
#include "resources/StringIds.h"
#include "trelink/include/trelink.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr char kReboot[] = "AT+REBOOT\r";
constexpr int kKeysTimeoutMs = 10000;

} // namespace

std::string CWriteKeys::VersionKeyCommand()
{
    // The loader version is written as the decimal value of its hexadecimal text.
    char loader[16];
    std::snprintf(loader, sizeof loader, "%u", static_cast<unsigned>(std::strtoul(builtin::kLoaderVersion, nullptr, 16)));
    const char* const values[] = {builtin::kCombinedVersion, "0", "STxxxxx", builtin::kTrxFwVersion,
                                  builtin::kAtmegaFwVersion, loader};
    // Sized for the six texts, the fixed characters and the terminator.
    std::size_t size = std::strlen("AT+PSKVER=,,,,,\r") + 1;
    for (const char* value : values)
        size += std::strlen(value);
    std::vector<char> command(size);
    std::snprintf(command.data(), command.size(), "AT+PSKVER=%s,%s,%s,%s,%s,%s\r", values[0], values[1], values[2],
                  values[3], values[4], values[5]);
    return command.data();
}

int CWriteKeys::WriteVersionKeys(CHandset* handset)
{
    const int port = handset->m_nPort & 0xFF;
    std::string command;
    try {
        command = VersionKeyCommand();
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (CheckConnection(handset) == 0)
        return 0;
    if (OpenComms(port, handset->m_szInstanceId) == 0)
        return 0;
    int result = 0;
    if (SendReceive(port, command.c_str(), nullptr, kKeysTimeoutMs) == AT_RESULT_OK) {
        result = 1;
        LogPrintf("Write [%d]: %s", port, kReboot);
        // No answer is awaited: the handset restarts at once.
        Com_Write(port, static_cast<int>(std::strlen(kReboot)), kReboot);
    }
    CloseComms(port);
    return result;
}

void CWriteKeys::DoUpgrade(CHandset* handset)
{
    const int result = WriteVersionKeys(handset);
    // The result goes first: whoever sees the done flag reads a final result.
    handset->m_nKeysResult = result;
    handset->m_bKeysDone = 1;
    if (result == 0) {
        LogText("Write Keys failed");
        ShowError(IDS_CANNOT_LOCATE_HANDSET, IDS_REASON_CANNOT_LOCATE, 0);
    }
    NotifyComplete();
}
