/*
 * Decides whether the installed USB serial driver is new enough by comparing its two 32-bit
 * version halves with 5.1.2600.2180.
 */
#include "app/SerialDriverCheck.h"

#include "platform/SerialDriverVersion.h"

namespace {

constexpr std::uint32_t kMinimumVersionMs = 0x00050001; // 5.1
constexpr std::uint32_t kMinimumVersionLs = 0x0A280884; // 2600.2180

} // namespace

bool SerialDriverVersionAcceptable(bool versionRead, std::uint32_t versionMs, std::uint32_t versionLs)
{
    if (!versionRead)
        return true;
    // The high half decides first; the low half matters only when it equals 5.1, so 5.2 with any
    // low half passes.
    if (versionMs < kMinimumVersionMs)
        return false;
    if (versionMs == kMinimumVersionMs && versionLs < kMinimumVersionLs)
        return false;
    return true;
}

int CheckSerialDriver()
{
    std::uint32_t versionMs = 0;
    std::uint32_t versionLs = 0;
    const bool read = platform::ReadSerialDriverVersion(versionMs, versionLs);
    return SerialDriverVersionAcceptable(read, versionMs, versionLs) ? 1 : 0;
}
