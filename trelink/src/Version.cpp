/*
 * Reports the library version; a null pointer is skipped, and the call always returns 1.
 */
#include "trelink.h"

#include "ExportGuard.h"

namespace {
constexpr std::uint16_t kMajor = 2;
constexpr std::uint16_t kMinor = 2;
} // namespace

extern "C" TRELINK_API int Trelink_GetVer(uint16_t* major, uint16_t* minor)
{
    if (major != nullptr)
        *major = kMajor;
    if (minor != nullptr)
        *minor = kMinor;
    return 1;
}
