// The version of the installed USB serial driver (the handset's serial function needs a
// recent enough one).
#pragma once

#include <cstdint>

namespace platform {

// The driver file's version as two 32-bit words (most significant: major << 16 | minor;
// least significant: build << 16 | revision). False when the version could not be read.
bool ReadSerialDriverVersion(std::uint32_t& versionMs, std::uint32_t& versionLs);

} // namespace platform
