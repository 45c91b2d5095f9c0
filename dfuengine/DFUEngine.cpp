/*
 * Connects the engine's static entry points to the process-wide DFU transport.
 */
#include "dfuengine/DFUEngine.h"

#include "dfuengine/DfuTransport.h"

#include <vector>

void DFUEngine::InitDLL() { (void)dfu::GetDfuTransport(); }

int DFUEngine::GetUSBDeviceNames(CStringListX& names)
{
    names.RemoveAll();
    std::vector<dfu::DeviceInfo> devices;
    if (!dfu::GetDfuTransport().List(devices))
        return 0;
    for (const dfu::DeviceInfo& d : devices)
        names.AddTail(CStringX(std::wstring(d.name.begin(), d.name.end())));
    return static_cast<int>(names.GetCount());
}
