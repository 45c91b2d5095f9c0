/*
 * Keeps one process-wide map from a (type, name) pair to the resource's span, guarded by a mutex.
 * Numeric ids are turned into "#id" names, so both kinds of lookup share one key space. Only the
 * span is stored, never the bytes, so registered data must outlive every lookup.
 */
#include "platform/Resources.h"

#include <map>
#include <mutex>
#include <utility>

namespace platform {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, std::span<const std::uint8_t>> entries;
};

// Built on first use, so registrations from other translation units' static initialisers
// never meet an unconstructed map.
Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

} // namespace

std::string ResourceIdName(int id)
{
    // 137 becomes "#137", so FindResource(type, 137) and FindResource(type, "#137") find the same
    // entry.
    return "#" + std::to_string(id);
}

void RegisterResource(const char* type, const char* name, std::span<const std::uint8_t> data)
{
    // Null pointers are ignored rather than turned into std::string keys.
    if (type == nullptr || name == nullptr)
        return;
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    // operator[] overwrites an existing entry, which is how a later registration replaces an
    // earlier one.
    registry.entries[{type, name}] = data;
}

void RegisterResource(const char* type, int id, std::span<const std::uint8_t> data)
{
    RegisterResource(type, ResourceIdName(id).c_str(), data);
}

void UnregisterResource(const char* type, const char* name)
{
    if (type == nullptr || name == nullptr)
        return;
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.entries.erase({type, name});
}

std::span<const std::uint8_t> FindResource(const char* type, const char* name)
{
    if (type == nullptr || name == nullptr)
        return {};
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    auto it = registry.entries.find({type, name});
    // A missing resource gives an empty span of size 0.
    return it == registry.entries.end() ? std::span<const std::uint8_t>{} : it->second;
}

std::span<const std::uint8_t> FindResource(const char* type, int id)
{
    return FindResource(type, ResourceIdName(id).c_str());
}

} // namespace platform
