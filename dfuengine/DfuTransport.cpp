// Chooses the DFU transport for this process.
#include "dfuengine/DfuTransport.h"

#include <cstdlib>
#include <mutex>

namespace dfu {

namespace {

std::mutex g_lock;
std::unique_ptr<DfuTransport> g_transport;

} // namespace

DfuTransport& GetDfuTransport()
{
    std::lock_guard<std::mutex> hold(g_lock);
    // The transport is created once, on the first call or the first call after a test reset to
    // null; an unset or empty TESSARY_SIM selects libusb.
    if (!g_transport) {
        const char* simDir = std::getenv("TESSARY_SIM");
        if (simDir != nullptr && *simDir != '\0')
            g_transport = MakeSimDfuTransport(simDir);
        else
            g_transport = MakeLibusbDfuTransport();
    }
    return *g_transport;
}

void SetDfuTransportForTesting(std::unique_ptr<DfuTransport> transport)
{
    std::lock_guard<std::mutex> hold(g_lock);
    // The old transport is destroyed here, under the lock.
    g_transport = std::move(transport);
}

} // namespace dfu
