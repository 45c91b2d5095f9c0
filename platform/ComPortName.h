// How COM numbers map onto Linux serial devices, shared by the device-setup backend (which
// names the handset's port) and Trelink (which opens it). Header-only, because Trelink
// links against nothing of the system.
//
//   COM 1..32  <->  /dev/ttyACM0..31   (USB CDC ACM: the handset's serial function)
//   COM 33..64 <->  /dev/ttyUSB0..31   (USB serial adapters)
#pragma once

#include <cstdlib>
#include <string>

namespace platform {

constexpr int kMaxComPort = 64;

// Device path for COM n, or "" when n is outside 1..64.
inline std::string TtyForComPort(int n)
{
    if (n >= 1 && n <= 32)
        return "/dev/ttyACM" + std::to_string(n - 1);
    if (n >= 33 && n <= kMaxComPort)
        return "/dev/ttyUSB" + std::to_string(n - 33);
    return {};
}

// COM number for a tty name such as "ttyACM3" or "/dev/ttyACM3"; 0 when it has none.
inline int ComPortForTty(const std::string& tty)
{
    const std::string name = tty.substr(tty.rfind('/') == std::string::npos ? 0 : tty.rfind('/') + 1);
    auto numberAfter = [&](const std::string& prefix) -> int {
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
            return -1;
        int value = 0;
        for (std::size_t i = prefix.size(); i < name.size(); ++i) {
            if (name[i] < '0' || name[i] > '9' || value > 1000)
                return -1;
            value = value * 10 + (name[i] - '0');
        }
        return value;
    };
    if (int k = numberAfter("ttyACM"); k >= 0 && k < 32)
        return k + 1;
    if (int k = numberAfter("ttyUSB"); k >= 0 && k < 32)
        return k + 33;
    return 0;
}

} // namespace platform
