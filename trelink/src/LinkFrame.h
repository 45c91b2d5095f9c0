// Building one link frame: [id][L][payload][check = XOR of id, L and payload][0x03].
#pragma once

#include "LinkProtocol.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace trelink {

struct LinkFrame {
    std::array<std::uint8_t, kMaxFrameSize> bytes{};
    std::size_t size = 0;
};

// `lengthByte` is L (0 for a 255-byte first fragment); `count` payload bytes follow.
LinkFrame BuildFrame(std::uint8_t channelId, std::uint8_t lengthByte, const std::uint8_t* payload, std::size_t count);

} // namespace trelink
