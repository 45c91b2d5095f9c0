// A device-setup backend whose devices and answers a test sets, recording every change asked.
#pragma once

#include "platform/DeviceSetup.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// Stands in for the platform device-setup service: listings come from the Shared state, and each
// Disable or Enable call is logged in Shared::calls before the preset answer is returned.
class FakeDeviceSetup final : public platform::DeviceSetup {
public:
    // State that the installed fake and the test reach through one shared_ptr, so a test can
    // change classes and answers after the fake has been handed over; each fake method holds lock
    // while it reads or writes it.
    struct Shared {
        std::mutex lock;
        // Setup-class name to the devices listed for it; a name with no entry lists as
        // UnknownClass, while an entry holding an empty vector lists as Ok with no devices.
        std::map<std::string, std::vector<platform::PresentDevice>> classes;
        platform::ListResult listResult = platform::ListResult::Ok;
        platform::DeviceChange disableAnswer = platform::DeviceChange::Done;
        platform::DeviceChange enableAnswer = platform::DeviceChange::Done;
        std::vector<std::string> calls; // "DISABLE <id>", "ENABLE <id>"
    };

    explicit FakeDeviceSetup(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}

    platform::ListResult ListPresent(const std::string& setupClass, std::vector<platform::PresentDevice>& devices) override
    {
        std::lock_guard<std::mutex> hold(m_shared->lock);
        // Cleared first, so every non-Ok result leaves the caller with an empty list.
        devices.clear();
        // A non-Ok listResult overrides every class, whether or not it has an entry.
        if (m_shared->listResult != platform::ListResult::Ok)
            return m_shared->listResult;
        auto it = m_shared->classes.find(setupClass);
        if (it == m_shared->classes.end())
            return platform::ListResult::UnknownClass;
        devices = it->second;
        return platform::ListResult::Ok;
    }
    platform::DeviceChange Disable(const std::string& id) override
    {
        std::lock_guard<std::mutex> hold(m_shared->lock);
        // Recorded before answering, so refused or NotFound changes still show up in calls.
        m_shared->calls.push_back("DISABLE " + id);
        return m_shared->disableAnswer;
    }
    platform::DeviceChange Enable(const std::string& id) override
    {
        std::lock_guard<std::mutex> hold(m_shared->lock);
        m_shared->calls.push_back("ENABLE " + id);
        return m_shared->enableAnswer;
    }
    // No watcher is ever returned, so no device events reach the callback.
    std::unique_ptr<platform::DeviceWatch> Watch(EventCallback) override { return nullptr; }

private:
    std::shared_ptr<Shared> m_shared;
};

// Installs a fake for the test's lifetime and gives access to its state.
class ScopedFakeDeviceSetup {
public:
    ScopedFakeDeviceSetup() : m_shared(std::make_shared<FakeDeviceSetup::Shared>())
    {
        // The fake's pointer to the same state lets the test see and steer what the installed fake
        // does.
        platform::SetDeviceSetupForTesting(std::make_unique<FakeDeviceSetup>(m_shared));
    }
    // Hands nullptr to SetDeviceSetupForTesting, so the fake is uninstalled when the test scope
    // ends.
    ~ScopedFakeDeviceSetup() { platform::SetDeviceSetupForTesting(nullptr); }
    ScopedFakeDeviceSetup(const ScopedFakeDeviceSetup&) = delete;
    ScopedFakeDeviceSetup& operator=(const ScopedFakeDeviceSetup&) = delete;

    FakeDeviceSetup::Shared& operator*() { return *m_shared; }
    FakeDeviceSetup::Shared* operator->() { return m_shared.get(); }

private:
    std::shared_ptr<FakeDeviceSetup::Shared> m_shared;
};

} // namespace testing_support
