// The firmware versions this build of the tool carries; compared with a handset's texts
// byte for byte (there is no ordering of versions).
#pragma once

namespace builtin {

constexpr const char kCombinedVersion[] = "RU17002";
constexpr const char kAppFwVersion[] = "9999_3";
constexpr const char kLoaderVersion[] = "FFFE";
constexpr const char kAtmegaFwVersion[] = "9580";
constexpr const char kTrxFwVersion[] = "DB17001";

} // namespace builtin
