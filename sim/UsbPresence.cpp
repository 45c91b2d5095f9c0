/*
 * Keeps the USB functions on the bus, a set of instance ids the device manager has disabled, and
 * observers told of arrivals and departures as the host sees them. A function is visible only when
 * attached and not disabled. Attach and Detach therefore notify only for enabled functions, and
 * Disable and Enable notify only when an attached function's visibility changes. While
 * change-needs-restart is set, both answer NeedsRestart and change nothing. Observers are called
 * in list order.
 */
#include "sim/UsbPresence.h"

#include <algorithm>

namespace sim {

int UsbPresence::AddObserver(Observer observer, bool early)
{
    const int id = m_nextObserver++;
    // An early observer goes to the front and hears of changes before those already added; a later
    // early observer goes in front of it.
    if (early)
        m_observers.emplace(m_observers.begin(), id, std::move(observer));
    else
        m_observers.emplace_back(id, std::move(observer));
    return id;
}

void UsbPresence::RemoveObserver(int id)
{
    std::erase_if(m_observers, [id](const auto& entry) { return entry.first == id; });
}

const UsbFunction* UsbPresence::Find(const std::string& instanceId) const
{
    for (const auto& function : m_attached)
        if (function.instanceId == instanceId)
            return &function;
    return nullptr;
}

void UsbPresence::Notify(const UsbFunction& function, bool arrived)
{
    // Observers may add or remove observers; work on a copy.
    const auto observers = m_observers;
    for (const auto& [id, observer] : observers)
        observer(function, arrived);
}

void UsbPresence::Attach(const UsbFunction& function)
{
    // Attaching an id already present detaches it first. Observers then see a departure followed
    // by the arrival, and each id appears only once.
    if (Find(function.instanceId) != nullptr)
        Detach(function.instanceId);
    m_attached.push_back(function);
    if (!IsDisabled(function.instanceId))
        Notify(function, true);
}

void UsbPresence::Detach(const std::string& instanceId)
{
    auto it = std::find_if(m_attached.begin(), m_attached.end(),
                           [&](const UsbFunction& f) { return f.instanceId == instanceId; });
    if (it == m_attached.end())
        return;
    // Copied before the erase because the observers receive it after removal.
    const UsbFunction function = *it;
    m_attached.erase(it);
    if (!IsDisabled(instanceId))
        Notify(function, false);
}

DeviceChange UsbPresence::Disable(const std::string& instanceId)
{
    const UsbFunction* function = Find(instanceId);
    if (function == nullptr)
        return DeviceChange::NoDevice;
    if (m_changeNeedsRestart)
        return DeviceChange::NeedsRestart;
    // Disabling twice notifies only once, because insert reports whether the id was new.
    if (m_disabled.insert(instanceId).second)
        Notify(*function, false);
    return DeviceChange::Done;
}

DeviceChange UsbPresence::Enable(const std::string& instanceId)
{
    // A disabled function stays known to the device manager even while its handset is off
    // the bus, so enabling it then succeeds and takes effect when it returns.
    const UsbFunction* function = Find(instanceId);
    if (function == nullptr && !IsDisabled(instanceId))
        return DeviceChange::NoDevice;
    if (m_changeNeedsRestart)
        return DeviceChange::NeedsRestart;
    // Enabling a function that is off the bus only clears its id; Attach sends the notification
    // when it returns.
    if (m_disabled.erase(instanceId) != 0 && function != nullptr)
        Notify(*function, true);
    return DeviceChange::Done;
}

bool UsbPresence::IsVisible(const std::string& instanceId) const
{
    return Find(instanceId) != nullptr && !IsDisabled(instanceId);
}

std::vector<UsbFunction> UsbPresence::Visible(const std::string& setupClass) const
{
    std::vector<UsbFunction> out;
    for (const auto& function : m_attached)
        if (function.setupClass == setupClass && !IsDisabled(function.instanceId))
            out.push_back(function);
    return out;
}

std::vector<UsbFunction> UsbPresence::VisibleDfu() const
{
    std::vector<UsbFunction> out;
    for (const auto& function : m_attached)
        if (!function.dfuName.empty() && !IsDisabled(function.instanceId))
            out.push_back(function);
    return out;
}

} // namespace sim
