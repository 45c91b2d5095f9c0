// Which line COM n is on this machine, in this order: the path in TRELINK_COM<n> (a tty, or
// a simulator-style socket); the simulator's port n when TESSARY_SIM names a directory;
// otherwise the Linux device that the USB device scan names COM n.
#pragma once

#include "SerialTransport.h"

#include <cstdint>
#include <memory>
#include <string>

namespace trelink {

struct PortLocation {
    enum class Kind { None, Tty, SimSocket };
    Kind kind = Kind::None;
    std::string path;
};

PortLocation ResolvePort(int port);

// Opens the transport for COM n at `baud`; nullptr when it cannot be opened.
std::unique_ptr<CSerialTransport> OpenPortTransport(int port, std::uint32_t baud);

} // namespace trelink
