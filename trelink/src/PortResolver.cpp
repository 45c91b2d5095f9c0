/*
 * Maps a COM port number to a transport kind and a path, then opens that transport; an
 * out-of-range number yields kind None, for which opening returns nullptr.
 */
#include "PortResolver.h"

#include "SimSocketTransport.h"
#include "TtyTransport.h"

#include "platform/ComPortName.h"
#include "sim/protocol/SimWire.h"

#include <cstdlib>
#include <sys/stat.h>

namespace trelink {

namespace {

bool IsSocket(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool IsDirectory(const char* path)
{
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

PortLocation ResolvePort(int port)
{
    if (port < 1 || port > platform::kMaxComPort)
        return {};
    const std::string variable = "TRELINK_COM" + std::to_string(port);
    // Port 3 reads TRELINK_COM3, and an empty value counts as unset. A path that is not a socket,
    // including one that does not exist, is taken as a tty.
    if (const char* path = std::getenv(variable.c_str()); path != nullptr && *path != '\0') {
        const std::string location(path);
        return {IsSocket(location) ? PortLocation::Kind::SimSocket : PortLocation::Kind::Tty, location};
    }
    if (const char* dir = std::getenv("TESSARY_SIM"); dir != nullptr && *dir != '\0' && IsDirectory(dir))
        return {PortLocation::Kind::SimSocket, std::string(dir) + "/" + simwire::SerialSocketName(port)};
    // When neither variable can be used, the tty comes from the platform's COM-port mapping.
    return {PortLocation::Kind::Tty, platform::TtyForComPort(port)};
}

std::unique_ptr<CSerialTransport> OpenPortTransport(int port, std::uint32_t baud)
{
    const PortLocation location = ResolvePort(port);
    switch (location.kind) {
    case PortLocation::Kind::Tty:
        return CTtyTransport::Open(location.path, baud);
    case PortLocation::Kind::SimSocket:
        return CSimSocketTransport::Open(location.path, baud);
    case PortLocation::Kind::None:
        break;
    }
    return nullptr;
}

} // namespace trelink
