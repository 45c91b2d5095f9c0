// Chooses the device-setup backend for this process.
#include "platform/DeviceSetup.h"

#include <cstdlib>
#include <mutex>

namespace platform {

namespace {

std::mutex g_lock;
std::unique_ptr<DeviceSetup> g_backend;

} // namespace

DeviceSetup& GetDeviceSetup()
{
    std::lock_guard<std::mutex> hold(g_lock);
    // The backend is created lazily under the lock, so TESSARY_SIM is read at the first call and
    // again only after a null reset.
    if (!g_backend) {
        const char* simDir = std::getenv("TESSARY_SIM");
        if (simDir != nullptr && *simDir != '\0')
            g_backend = MakeSimDeviceSetup(simDir);
        else
            g_backend = MakeLinuxDeviceSetup();
    }
    return *g_backend;
}

void SetDeviceSetupForTesting(std::unique_ptr<DeviceSetup> backend)
{
    std::lock_guard<std::mutex> hold(g_lock);
    // The previous backend is destroyed here, so references obtained from earlier calls must no
    // longer be used.
    g_backend = std::move(backend);
}

} // namespace platform
