#include "platform/SerialDriverVersion.h"

namespace platform {

// The kernel's cdc-acm driver has no version file of its own to compare: report "could not
// read", which the prerequisite check counts as passed.
bool ReadSerialDriverVersion(std::uint32_t& versionMs, std::uint32_t& versionLs)
{
    versionMs = 0;
    versionLs = 0;
    return false;
}

} // namespace platform
