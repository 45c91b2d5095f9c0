// The USB serial driver prerequisite: the handset's serial function needs driver version
// 5.1.2600.2180 or later.
#pragma once

#include <cstdint>

// False only when the version was read and is below 5.1.2600.2180.
bool SerialDriverVersionAcceptable(bool versionRead, std::uint32_t versionMs, std::uint32_t versionLs);

// The check against the installed driver: 1 passed, 0 failed. A version that cannot be read
// passes.
int CheckSerialDriver();
