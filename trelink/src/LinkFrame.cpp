/*
 * Builds one link frame, cutting the payload to at most 255 bytes, so the frame size is always the
 * payload count plus 4.
 */
#include "LinkFrame.h"

namespace trelink {

LinkFrame BuildFrame(std::uint8_t channelId, std::uint8_t lengthByte, const std::uint8_t* payload, std::size_t count)
{
    LinkFrame frame;
    if (count > kMaxFragment)
        count = kMaxFragment;
    // For id 0x01, L 0x02 and payload 0x10 0x20, check = 0x01^0x02^0x10^0x20 = 0x33, giving the
    // frame 01 02 10 20 33 03 of size 6.
    std::uint8_t check = static_cast<std::uint8_t>(channelId ^ lengthByte);
    frame.bytes[0] = channelId;
    frame.bytes[1] = lengthByte;
    for (std::size_t i = 0; i < count; ++i) {
        frame.bytes[2 + i] = payload[i];
        check ^= payload[i];
    }
    frame.bytes[2 + count] = check;
    frame.bytes[3 + count] = kEndOfFrame;
    frame.size = count + 4;
    return frame;
}

} // namespace trelink
