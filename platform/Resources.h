// Program resources: read-only byte blocks found by type and name, or by type and numeric id.
//
// The build embeds each resource as a constant array in a generated .cpp file that registers
// it at static initialisation:
//
//     #include "platform/Resources.h"
//     static const std::uint8_t kData[] = { ... };
//     TESSARY_RESOURCE(hexfile_zarnp, "HEXFILE", "HEXFILEZARNP", kData, sizeof kData);
//     TESSARY_RESOURCE_ID(background, "BITMAP", 137, kData, sizeof kData);
//
// Generated files go into the `tessary_resources` library (resources/CMakeLists.txt), which is
// linked whole into every program and test that links zarncore: nothing references a
// registration object, so an ordinary archive member would be dropped by the linker.
//
// Lookups are exact (case-sensitive) and may run on any thread once main() has started.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace platform {

// The bytes of a resource; an empty span when there is none. The bytes live as long as the
// program (they are the embedded constant array itself).
std::span<const std::uint8_t> FindResource(const char* type, const char* name);
std::span<const std::uint8_t> FindResource(const char* type, int id);

// Name under which a numeric id is kept ("#137"), as the dialog framework writes it.
std::string ResourceIdName(int id);

// Registers a resource; a later registration of the same type and name replaces the earlier
// one. `data` must stay valid for the life of the program. Usable from static initialisers
// (the registry is built on first use).
void RegisterResource(const char* type, const char* name, std::span<const std::uint8_t> data);
void RegisterResource(const char* type, int id, std::span<const std::uint8_t> data);

// Removes a registration (tests). Does nothing when there is none.
void UnregisterResource(const char* type, const char* name);

// Registers at static initialisation; see the example above.
struct ResourceRegistration {
    ResourceRegistration(const char* type, const char* name, const void* data, std::size_t size)
    {
        RegisterResource(type, name, {static_cast<const std::uint8_t*>(data), size});
    }
    ResourceRegistration(const char* type, int id, const void* data, std::size_t size)
    {
        RegisterResource(type, id, {static_cast<const std::uint8_t*>(data), size});
    }
};

} // namespace platform

#define TESSARY_RESOURCE(tag, type, name, data, size) \
    static const ::platform::ResourceRegistration tessary_resource_##tag{(type), (name), (data), (size)}
#define TESSARY_RESOURCE_ID(tag, type, id, data, size) \
    static const ::platform::ResourceRegistration tessary_resource_##tag{(type), static_cast<int>(id), (data), (size)}
