// A DFU transport that lists the functions a test sets (and opens none).
#pragma once

#include "dfuengine/DfuTransport.h"

#include <vector>

namespace testing_support {

class FakeDfuTransport final : public dfu::DfuTransport {
public:
    explicit FakeDfuTransport(std::vector<dfu::DeviceInfo> devices) : m_devices(std::move(devices)) {}
    // Always succeeds, replacing whatever the caller's vector held with a copy of the preset list.
    bool List(std::vector<dfu::DeviceInfo>& devices) override
    {
        devices = m_devices;
        return true;
    }
    // Every id gives nullptr, whatever functions List reported.
    std::unique_ptr<dfu::DfuDevice> Open(const std::string&) override { return nullptr; }

private:
    std::vector<dfu::DeviceInfo> m_devices;
};

class ScopedFakeDfuTransport {
public:
    explicit ScopedFakeDfuTransport(std::vector<dfu::DeviceInfo> devices)
    {
        dfu::SetDfuTransportForTesting(std::make_unique<FakeDfuTransport>(std::move(devices)));
    }
    // Hands nullptr to SetDfuTransportForTesting, so the fake is uninstalled when the test scope
    // ends.
    ~ScopedFakeDfuTransport() { dfu::SetDfuTransportForTesting(nullptr); }
    ScopedFakeDfuTransport(const ScopedFakeDfuTransport&) = delete;
    ScopedFakeDfuTransport& operator=(const ScopedFakeDfuTransport&) = delete;
};

} // namespace testing_support
