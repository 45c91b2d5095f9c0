// The receive thread's byte-by-byte frame recogniser: hunts for a channel id, takes the
// length, payload, check byte and end byte, and says what the thread must do.
#pragma once

#include "LinkProtocol.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace trelink {

class CFrameReceiver {
public:
    enum class Action {
        None,
        GoodFrame, // a whole, well-formed frame: channel(), lengthByte(), payload()
        SendNak,   // a bad or incomplete frame: answer NAK (the recogniser is hunting again)
        AckByte,   // ACK while hunting
        NakByte,   // NAK while hunting
    };

    Action OnByte(std::uint8_t byte);
    Action OnReadFailure(); // a read that timed out

    std::uint8_t ChannelId() const { return m_channel; }
    std::uint8_t LengthByte() const { return m_length; }
    const std::uint8_t* Payload() const { return m_payload.data(); }
    std::size_t PayloadSize() const { return m_count; }

private:
    enum class State { Hunting, Length, Payload, Check, End };
    Action Nak();

    State m_state = State::Hunting;
    std::uint8_t m_check = 0;
    std::size_t m_count = 0;
    std::uint8_t m_channel = 0;
    std::uint8_t m_length = 0;
    std::array<std::uint8_t, kMaxFragment> m_payload{};
};

} // namespace trelink
